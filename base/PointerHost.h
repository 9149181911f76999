#pragma once

// The window's pointer state that the controls inside it read and set.
// 0 default, 1 arrow, 11 hourglass (busy), 99 the custom picture.
namespace Pointer
{
inline constexpr int Default = 0;
inline constexpr int Arrow = 1;
inline constexpr int Hourglass = 11;
inline constexpr int Custom = 99;
} // namespace Pointer

class PointerHost
{
public:
    virtual ~PointerHost() = default;
    virtual int MousePointer() const = 0;
    virtual void setMousePointer(int pointer) = 0;
};
