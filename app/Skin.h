#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace Skin
{

// The skin file beside the program: "<program folder>/x/o.cjs".
QString SkinFilePath();

// A plain file for the skin's presence test: a regular file itself (not a link, a folder or a
// special file) whose name is not a dot-name (hidden).
bool IsNormalFile(const QString& path);
// Dresses the window with the skin file when there is one; failures pass to the caller.
void ApplySkin(QWidget* window);

} // namespace Skin

// Our theme layer: the skin file is a Qt style sheet that this object loads and puts on one
// window. The window creates it as its child "SkinFramework1" when a skin file is there.
//
// What the switches mean here:
// - ApplyOptions bit 1 (ApplySheet): ApplyWindow puts the sheet on the window; Qt cascades a
//   window's sheet into every control in it, and into the boxes the window owns. Without it,
//   ApplyWindow touches only what properties 5 and 10 say.
// - Property 5 (SkinFrames): the frames, option buttons, check boxes and labels stop filling
//   their own background, so the skin's window colour shows through them unless the sheet
//   gives them colours of their own.
// - Property 10 (ResolvePictures): relative url(...) in the sheet name files beside the skin
//   file, so a skin can carry its pictures in x/. Without it Qt reads them from the current
//   folder, which is wherever the program was started.
class SkinFramework : public QObject
{
    Q_OBJECT
public:
    enum ApplyOption { ApplySheet = 1 };

    explicit SkinFramework(QObject* parent = nullptr);

    // Reads the sheet. The variant names a part of a skin; our skins have one, named "".
    // Fails with a RuntimeError when the file can't be read or is not a style sheet.
    void LoadSkin(const QString& path, const QString& variant);

    int ApplyOptions() const { return m_applyOptions; }
    void setApplyOptions(int options) { m_applyOptions = options; }
    bool SkinFrames() const { return m_skinFrames; }
    void setSkinFrames(bool on) { m_skinFrames = on; }
    bool ResolvePictures() const { return m_resolvePictures; }
    void setResolvePictures(bool on) { m_resolvePictures = on; }

    // Dresses the window and its controls as the switches say; fails when no skin is loaded.
    void ApplyWindow(QWidget* window);

    // The sheet as ApplyWindow puts it on the window.
    QString StyleSheet() const;

private:
    QString m_path;
    QString m_sheet;
    int m_applyOptions = 0;
    bool m_skinFrames = false;
    bool m_resolvePictures = false;
};
