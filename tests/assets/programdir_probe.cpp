#include <QCoreApplication>
#include <QTextStream>

// Prints the program folder as Qt sees it; run through a symbolic link it must still name the
// folder of the real executable.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << QCoreApplication::applicationDirPath() << '\n';
    return 0;
}
