/*
 * Checks the pointer and icon pictures that sit beside the program. Each listed installed copy
 * must equal its file under the source tree. Qt's image reader must decode them at the expected
 * sizes and transparency. Pictures must report their hot spots and load them as cursors. The
 * hot-spot reader is also fed hand-made byte arrays that must give no value, and LoadPointer is
 * pointed at missing, empty and damaged files in a temporary folder to check the error numbers it
 * throws.
 */
#include "TestSupport.h"
#include "app/Pictures.h"
#include "base/RuntimeError.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

// The shipped pictures must be readable by Qt from the program folder, and the pointers must
// point where they look like they point.
class TestPictures : public QObject
{
    Q_OBJECT

private:
    // Joins with a forward slash, which Qt accepts on every platform, so a name such as x/o.cjs
    // becomes a path into a subfolder of the program folder.
    static QString InProgramFolder(const QString& name)
    {
        return TestSupport::ProgramFolder() + QLatin1Char('/') + name;
    }

private Q_SLOTS:
    // Each row pairs a name relative to the program folder with the path under the source tree
    // that it must match. The skin row shows that the installed layout need not follow the source
    // layout.
    void filesBesideTheProgramAreTheShippedOnes_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("source");
        QTest::newRow("hand") << "HAND-M.CUR"
                              << "assets/pictures/HAND-M.CUR";
        QTest::newRow("drag") << "drag.ico"
                              << "assets/pictures/drag.ico";
        QTest::newRow("icon") << "tavrel-converter.ico"
                              << "assets/pictures/tavrel-converter.ico";
        QTest::newRow("skin") << "x/o.cjs"
                              << "assets/skin/o.cjs";
    }
    void filesBesideTheProgramAreTheShippedOnes()
    {
        QFETCH(QString, installed);
        QFETCH(QString, source);
        // TAVREL_SOURCE_DIR is used as a string literal, so it joins at compile time with the
        // slash that comes before the relative source path.
        const QByteArray shipped =
            TestSupport::ReadFile(QStringLiteral(TAVREL_SOURCE_DIR "/") + source);
        // Guards against an empty shipped file passing by comparing equal to an equally empty
        // installed one.
        QVERIFY(!shipped.isEmpty());
        QCOMPARE(TestSupport::ReadFile(InProgramFolder(installed)), shipped);
    }

    void pointerPicturesReadAs32Square_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("hand") << "HAND-M.CUR";
        QTest::newRow("drag") << "drag.ico";
    }
    void pointerPicturesReadAs32Square()
    {
        QFETCH(QString, name);
        QImageReader reader(InProgramFolder(name));
        const QImage image = reader.read();
        // QVERIFY2 puts the reader's own error text into the failure message when decoding fails.
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), QSize(32, 32));
        QVERIFY(image.hasAlphaChannel());
        // Transparent around the drawing, opaque inside it.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(31, 31)), 0);
        // Counts pixels whose alpha is exactly 255. More than 100 of the 32 × 32 = 1024 pixels
        // must be fully opaque, so a picture that decodes but is mostly transparent or
        // half-transparent fails.
        int opaque = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                opaque += qAlpha(image.pixel(x, y)) == 255;
        QVERIFY(opaque > 100);
    }

    void iconFileHoldsEverySize()
    {
        QImageReader reader(InProgramFolder(QStringLiteral("tavrel-converter.ico")));
        // The loop below reads the images in file order and the list of widths is compared in
        // order, so the seven sizes must be stored smallest first.
        QCOMPARE(reader.imageCount(), 7);
        QList<int> sizes;
        // do-while reads the current image before jumping, so the first image is read without a
        // jump. jumpToNextImage returns false after the last one, which ends the loop.
        do {
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            sizes << image.width();
        } while (reader.jumpToNextImage());
        QCOMPARE(sizes, (QList<int>{16, 24, 32, 48, 64, 128, 256}));
    }

    // ApplicationIconFiles must give seven paths. Each must exist and decode to a picture whose
    // width matches the -<width>.png ending of its name, e.g. a 48-pixel image must come from a
    // path ending in -48.png. Paths starting with :/ are Qt resource paths built into the program.
    void applicationIconIsBuiltIn()
    {
        const QStringList files = Pictures::ApplicationIconFiles();
        QCOMPARE(files.size(), 7);
        for (const QString& file : files) {
            QVERIFY2(QFile::exists(file), qPrintable(file));
            const QImage image(file);
            QVERIFY2(!image.isNull(), qPrintable(file));
            QVERIFY(file.endsWith(QStringLiteral("-%1.png").arg(image.width())));
        }
        QVERIFY(QFile::exists(QStringLiteral(":/icons/tavrel.ico")));
        QCOMPARE(QImage(QStringLiteral(":/icons/tavrel.png")).size(), QSize(256, 256));
        // availableSizes may list other sizes as well; only the presence of each of these seven is
        // required.
        const QList<QSize> sizes = Pictures::ApplicationIcon().availableSizes();
        for (int size : {16, 24, 32, 48, 64, 128, 256})
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    }

    void handHotSpotIsTheFingertip()
    {
        const QByteArray bytes =
            TestSupport::ReadFile(InProgramFolder(QStringLiteral("HAND-M.CUR")));
        const auto hot = Pictures::CursorHotSpot(bytes);
        QVERIFY(hot.has_value());
        QCOMPARE(*hot, QPoint(8, 1));
        // The fingertip is the topmost painted pixel of the picture and sits on the hot spot.
        const QImage image = QImage::fromData(bytes);
        // With the hot spot at (8, 1), the pixel there must be fully opaque, and the loop covers
        // rows 0 to y - 1, here just row 0, which must be wholly transparent.
        QCOMPARE(qAlpha(image.pixel(*hot)), 255);
        for (int y = 0; y < hot->y(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);

        // LoadPointer must carry the same hot spot into the QCursor and keep the picture at 32 ×
        // 32.
        const QCursor cursor = Pictures::LoadPointer(InProgramFolder(QStringLiteral("HAND-M.CUR")));
        QCOMPARE(cursor.hotSpot(), QPoint(8, 1));
        QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
    }

    void dragPointerIsHeldAtItsCentre()
    {
        const QString path = InProgramFolder(QStringLiteral("drag.ico"));
        // The drag picture is an icon, not a cursor, so CursorHotSpot gives no value. LoadPointer
        // then uses the centre, half of 32 each way, which gives (16, 16).
        QVERIFY(!Pictures::CursorHotSpot(TestSupport::ReadFile(path)).has_value());
        const QCursor cursor = Pictures::LoadPointer(path);
        QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
        QCOMPARE(cursor.hotSpot(), QPoint(16, 16));
    }

    // Each row names a kind of input that must give no hot spot, from no bytes at all to the
    // header of an icon rather than a cursor.
    void cursorHotSpotOfOddBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("short") << QByteArray::fromHex("000002000100");
        QTest::newRow("no entries") << QByteArray::fromHex("000002000000"
                                                           "20200000"
                                                           "05000700"
                                                           "0000000000000000");
        QTest::newRow("png") << QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000200000");
        QTest::newRow("icon") << QByteArray::fromHex("000001000100"
                                                     "20200000"
                                                     "01002000"
                                                     "0000000000000000");
    }
    void cursorHotSpotOfOddBytes()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!Pictures::CursorHotSpot(bytes).has_value());
    }

    void cursorHotSpotReadsTheFirstEntry()
    {
        const QByteArray bytes = QByteArray::fromHex("000002000200"
                                                     "20200000"
                                                     "05000700"
                                                     "0000000000000000"
                                                     "10100000"
                                                     "01000100"
                                                     "0000000000000000");
        // The bytes hold two directory entries; the expected point is the one the test name says
        // comes from the first entry.
        QCOMPARE(Pictures::CursorHotSpot(bytes), std::optional<QPoint>(QPoint(5, 7)));
    }

    // Rows give the file contents, whether to create the file at all, and the error number
    // expected: FileNotFound when no file exists, and 481 for each row where a file exists but
    // does not load as a pointer.
    void loadPointerFailures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("create");
        QTest::addColumn<int>("number");
        QTest::newRow("missing") << QByteArray() << false << int(ErrorNumber::FileNotFound);
        QTest::newRow("empty") << QByteArray() << true << 481;
        QTest::newRow("text") << QByteArray("not a picture at all") << true << 481;
        QTest::newRow("cut short")
            << TestSupport::ReadFile(InProgramFolder(QStringLiteral("HAND-M.CUR"))).left(60) << true
            << 481;
    }
    void loadPointerFailures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, create);
        QFETCH(int, number);
        // A fresh temporary folder for each row is removed when dir goes out of scope, so the
        // missing row really has no file at that path.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("HAND-M.CUR"));
        if (create)
            TestSupport::WriteFile(path, bytes);
        try {
            Pictures::LoadPointer(path);
            // Reached only if LoadPointer returned instead of throwing.
            QFAIL("no failure");
        } catch (const RuntimeError& error) {
            QCOMPARE(error.number(), number);
            QVERIFY(!error.description().isEmpty());
        }
    }
};

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
