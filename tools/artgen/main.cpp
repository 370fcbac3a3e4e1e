// torvix-artgen <output folder>: draws the editor's images and writes the bundles'
// .qrc files (run by the build with QT_QPA_PLATFORM=offscreen).
#include "tools/artgen/ArtWork.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: torvix-artgen <output folder>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QString error;
    if (!torvix::art::writeBundles(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "torvix-artgen: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
