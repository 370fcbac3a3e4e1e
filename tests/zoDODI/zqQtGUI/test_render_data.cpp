/*
 * Checks how RenderData reads its fields from text lines and writes them back, and how the picture
 * names in those fields become frames through an image cache that descriptions share. The tests
 * put small one-coloured images into that cache, so a name resolves without a picture file and the
 * colour can tell which frame came back. The cache outlives a single test, so several tests clear
 * it first or use names of their own. Fake and pre-rendered images also need a widget, whose size
 * and object name supply the picture size and the file name.
 */
#include <gtest/gtest.h>

#include <QDirIterator>

#include <QTemporaryDir>

#include "KitTestSupport.h"
#include "KitWidget.h"
#include "zoDODI/zqQtGUI/RenderData.h"

using kittest::KitWidget;
using kittest::solid;

namespace {

// Compared as a whole with toString(), so the order of the fields, their type names and the final
// semicolon are all part of the format.
const char* const kDefaultLine =
    "#OBJECT#RenderData:fakePixmap[bool]=0;transparentFakePixmap[bool]=0;pixmapAnimation[QString]=;"
    "pixmapOffset[QPoint]=0 0;drawIntensity[int]=256;drawMode[RenderMode]=Normal;"
    "pixmapAlignment[Alignment]=TopLeft;shadowOffset[QPoint]=0 0;shadowBlur[int]=0;shadowIntensity[int]=0;"
    "shadowColor[QColor]=0xff000000;bumpLeft[int]=-1;bumpTop[int]=-1;bumpRight[int]=-1;bumpBottom[int]=-1;"
    "bumpShrink[QSize]=0 0;bumpClipMode[int]=0;text[QString]=;textOffset[QPoint]=0 0;"
    "textAlignment[Alignment]=TopLeft;textColor[QColor]=0xffffffff;colorTL[QColor]=0xff000000;"
    "colorBR[QColor]=0xffffffff;colorIntensity[int]=0;gradientAngle[int]=0;prerender[bool]=0;";

QString line(const QString& items)
{
    return QStringLiteral("#OBJECT#RenderData:") + items;
}

// Puts a numbered sequence of 1x1 images into the cache: red channel = frame number.
void cacheSequence(const QString& format4, int count)
{
    // The number is padded to four digits, so 3 becomes "0003" in place of %1. Red holds 0 to 255,
    // which limits a sequence to 256 distinguishable frames.
    for (int i = 0; i < count; ++i)
        RenderData::imageCache().entry(format4.arg(i, 4, 10, QChar('0'))) = solid(1, 1, qRgba(i, 0, 0, 255));
}

} // namespace

TEST(RenderDataText, DefaultLineRoundTrips)
{
    RenderData rd;
    EXPECT_EQ(rd.toString(), QString(kDefaultLine));
    RenderData other;
    EXPECT_EQ(other.parse(rd.toString(), true), QString(kDefaultLine).size());
    EXPECT_EQ(other.toString(), rd.toString());
}

TEST(RenderDataText, ChangedFieldsRoundTrip)
{
    RenderData rd;
    rd.parse(line("pixmapOffset[QPoint]=18 -9;drawIntensity[int]=100;drawMode[RenderMode]=Subtract;"
                  "pixmapAlignment[Alignment]=BottomCenter;shadowColor[QColor]=0xff102030;bumpLeft[int]=4;"
                  "bumpShrink[QSize]=-1 -1;text[QString]=ENV 1;textAlignment[Alignment]=Center;"
                  "gradientAngle[int]=90;colorIntensity[int]=128;fakePixmap[bool]=1;"),
             true);
    EXPECT_EQ(rd.pixmapOffset, QPoint(18, -9));
    EXPECT_EQ(rd.drawMode, RenderData::Subtract);
    EXPECT_EQ(rd.pixmapAlignment, RenderData::BottomCenter);
    EXPECT_EQ(rd.text, QString("ENV 1"));
    EXPECT_EQ(rd.bumpShrink, QSize(-1, -1));
    RenderData copy;
    copy.parse(rd.toString(), true);
    EXPECT_EQ(copy.toString(), rd.toString());
}

TEST(RenderDataText, Escaping)
{
    // Unescaping goes from left to right: |c stands for a semicolon and || for one bar, so ||c is
    // a bar followed by the letter c, not a bar and a semicolon. A bar before another character or
    // at the end stays as it is.
    struct Case {
        const char* written;
        const char* text;
    } cases[] = {
        {"a|cb||c", "a;b|c"},
        {"ends|", "ends|"},
        {"x|y", "x|y"},
        {"||c", "|c"},
        {"", ""},
    };
    for (const Case& c : cases) {
        RenderData rd;
        rd.parse(line(QString("text[QString]=") + c.written + ";"), true);
        EXPECT_EQ(rd.text, QString(c.text)) << c.written;
        EXPECT_EQ(StringifyData::unescape(StringifyData::escape(c.text)), QString(c.text));
    }
    RenderData rd;
    rd.text = "a;b|c";
    EXPECT_TRUE(rd.toString().contains("text[QString]=a|cb||c;"));
}

TEST(RenderDataText, NumbersColoursAndNames)
{
    // The prefix chooses the base: 010 is octal 8, 0x1f is 31, 0b101 is 5, while 09, not being
    // octal, reads as 9. Blanks in front are skipped and reading stops at the first unusable
    // character, so " 42x" gives 42. Text without a number gives 0, not the default of 256.
    struct Case {
        const char* item;
        int drawIntensity;
    } ints[] = {
        {"drawIntensity[int]=;", 0},      {"drawIntensity[int]=010;", 8},   {"drawIntensity[int]=0x1f;", 31},
        {"drawIntensity[int]=0b101;", 5}, {"drawIntensity[int]=-7;", -7},   {"drawIntensity[int]= 42x;", 42},
        {"drawIntensity[int]=abc;", 0},   {"drawIntensity[int]=09;", 9},    {"drawIntensity[int]=0;", 0},
    };
    for (const Case& c : ints) {
        RenderData rd;
        rd.parse(line(c.item), true);
        EXPECT_EQ(rd.drawIntensity, c.drawIntensity) << c.item;
    }
    RenderData rd;
    // Alpha is not kept: 0x80ff0000 becomes opaque red and is written back as 0xffff0000.
    rd.parse(line("textColor[QColor]=0x80ff0000;colorTL[QColor]=0xffbebebe;"), true);
    EXPECT_EQ(rd.textColor, QColor(255, 0, 0));
    EXPECT_EQ(rd.textColor.alpha(), 255);
    EXPECT_EQ(rd.colorTL, QColor(0xbe, 0xbe, 0xbe));
    EXPECT_TRUE(rd.toString().contains("textColor[QColor]=0xffff0000;"));

    // Names must match exactly. A different case or a trailing blank matches nothing and the field
    // ends up as 0, as "center", "hardlight" and "Center " show.
    struct Named {
        const char* item;
        int alignment;
        int mode;
    } names[] = {
        {"pixmapAlignment[Alignment]=center;drawMode[RenderMode]=Hardlight;", 0, 1},
        {"pixmapAlignment[Alignment]=Center;drawMode[RenderMode]=hardlight;", 4, 0},
        {"pixmapAlignment[Alignment]=BottomRight;drawMode[RenderMode]=AboveText;", 8, 3},
        {"pixmapAlignment[Alignment]=Center ;drawMode[RenderMode]=Normal;", 0, 0},
    };
    for (const Named& n : names) {
        RenderData r;
        r.parse(line(n.item), true);
        EXPECT_EQ(r.pixmapAlignment, n.alignment) << n.item;
        EXPECT_EQ(r.drawMode, n.mode) << n.item;
    }
    RenderData b;
    // The word true does not set a bool, the number 1 does. The type in brackets need not be the
    // field's own: prerender[int] sets a bool field.
    b.parse(line("fakePixmap[bool]=true;prerender[int]=1;"), true);
    EXPECT_FALSE(b.fakePixmap);
    EXPECT_TRUE(b.prerender);
}

TEST(RenderDataText, HeadersAndMalformedItems)
{
    RenderData rd;
    // A wrong or missing header gives -1 and leaves the text field empty. The name must be
    // complete up to the colon: RenderDataX is not accepted for starting with RenderData.
    EXPECT_EQ(rd.parse("#OBJECT#RenderDataX:text[QString]=x;", true), -1);
    EXPECT_EQ(rd.parse("#OBJECT#Other:text[QString]=x;", true), -1);
    EXPECT_EQ(rd.parse("text[QString]=x;", true), -1);
    EXPECT_TRUE(rd.text.isEmpty());
    // Without the header flag the text is a plain item list.
    EXPECT_EQ(rd.parse("text[QString]=x;", false), 16);
    EXPECT_EQ(rd.text, QString("x"));
    // No ';' at the end: ignored. A blank before '[': no field. Blanks before '=': fine.
    const QString text = line("text[QString]=kept;shadowBlur [int]=5;bumpTop[int] \t =3;drawIntensity[int]=7");
    // The count ends just behind the last semicolon, so a caller can tell that the tail was not
    // used; drawIntensity keeps its default of 256.
    EXPECT_EQ(rd.parse(text, true), text.lastIndexOf(';') + 1);
    EXPECT_EQ(rd.text, QString("kept"));
    EXPECT_EQ(rd.shadowBlur, 0);
    EXPECT_EQ(rd.bumpTop, 3);
    EXPECT_EQ(rd.drawIntensity, 256);
    // Items without brackets or '=' are skipped; later items win.
    rd.parse(line("garbage;text=1;text[QString]x;text[QString]=a;text[QString]=b;"), true);
    EXPECT_EQ(rd.text, QString("b"));
    // Unknown names change nothing.
    const QString before = rd.toString();
    QString five = "5";
    QTextStream none(&five);
    EXPECT_FALSE(rd.setField("fontSize", "int", none));
    EXPECT_EQ(rd.toString(), before);
    // The forms' "textSize" sets the slot's text point size; the written text stays the
    // 26 fields.
    QTextStream size(&five);
    EXPECT_TRUE(rd.setField("textSize", "int", size));
    EXPECT_EQ(rd.textPointSize, 5);
    EXPECT_EQ(rd.toString(), before);
    QFont widgetFont(QStringLiteral("Arial"), 7);
    EXPECT_EQ(rd.textFont(widgetFont).pointSize(), 5);
    // A point size of 0 means that the slot has none of its own and takes the widget font's 7.
    rd.textPointSize = 0;
    EXPECT_EQ(rd.textFont(widgetFont).pointSize(), 7);
    // The header alone consumes nothing.
    EXPECT_EQ(rd.parse("#OBJECT#RenderData:", true), 19);
}

TEST(RenderDataText, InfoAndCommandLines)
{
    RenderData rd;
    const QString info = "#INFO:FormFolder[QString]=forms/play\nsecond line;";
    // The folder name ends at the line break, yet parse reports the whole text as consumed. A
    // missing slash at the end is added, and one already there, as in x/, is not doubled.
    EXPECT_EQ(rd.parse(info, true), info.size());
    EXPECT_EQ(rd.formFolder(), QString("forms/play/"));
    rd.parse("#INFO:FormFolder[QString]=x/;", true);
    EXPECT_EQ(rd.formFolder(), QString("x/"));

    RenderData::imageCache().entry("png/ClearMe.png") = solid(2, 2, 0xffffffff);
    EXPECT_NE(RenderData::imageCache().find("png/ClearMe.png"), nullptr);
    rd.parse("#COMMAND:clearcache;", true); // case-sensitive
    EXPECT_NE(RenderData::imageCache().find("png/ClearMe.png"), nullptr);
    rd.parse("#COMMAND:CLEARCACHE;", true);
    EXPECT_EQ(RenderData::imageCache().find("png/ClearMe.png"), nullptr);
    EXPECT_TRUE(rd.command("PRERENDER"));
    EXPECT_FALSE(rd.command("CLEARCACHE"));
}

TEST(RenderDataFrames, NumberedSequences)
{
    RenderData::imageCache().clear();
    cacheSequence("png/Setup/setup_dial/SetUpDialCorona%1.png", 65);
    RenderData rd;
    rd.setPixmapAnimation("png/Setup/setup_dial/SetUpDialCorona0000.png");
    // Loading starts at the given name and counts up until a number is missing: 0000 to 0064 make
    // 65 frames.
    ASSERT_EQ(rd.frameCount(), 65);
    EXPECT_EQ(qRed(kittest::pixelAt(rd.frame(0), 0, 0)), 0);
    EXPECT_EQ(qRed(kittest::pixelAt(rd.frame(64), 0, 0)), 64);
    EXPECT_EQ(qRed(kittest::pixelAt(rd.frame(500), 0, 0)), 64); // clamped to the last
    EXPECT_TRUE(rd.frame(-1).isNull());
    // Shared with the cache, never copied.
    EXPECT_EQ(rd.frame(3).constBits(), RenderData::imageCache().find("png/Setup/setup_dial/SetUpDialCorona0003.png")->constBits());

    // Setting the same name reloads nothing.
    RenderData::imageCache().clear();
    // The cache is empty by now, so a reload could not find the images there; 65 frames show that
    // the unchanged name was skipped.
    rd.setPixmapAnimation("png/Setup/setup_dial/SetUpDialCorona0000.png");
    EXPECT_EQ(rd.frameCount(), 65);
    // A prepended frame becomes frame 0; the former frame 64 becomes 65.
    rd.prependFrame(solid(1, 1, qRgba(200, 0, 0, 255)));
    EXPECT_EQ(rd.frameCount(), 66);
    EXPECT_EQ(qRed(kittest::pixelAt(rd.frame(0), 0, 0)), 200);
    EXPECT_EQ(qRed(kittest::pixelAt(rd.frame(65), 0, 0)), 64);

    // A missing first frame leaves the list empty.
    rd.setPixmapAnimation("png/Missing/Knob_00.png");
    // The new name also drops the earlier frames, the prepended one included. Asking an empty list
    // for a frame gives a null pixmap, as there is no last one to clamp to.
    EXPECT_EQ(rd.frameCount(), 0);
    EXPECT_TRUE(rd.frame(5).isNull());
    EXPECT_EQ(RenderData::imageCache().find("png/Missing/Knob_00.png"), nullptr); // not cached

    // A name without a zero run is one image; an empty name none.
    RenderData::imageCache().entry("png/Single.png") = solid(3, 3, 0xffffffff);
    rd.setPixmapAnimation("png/Single.png");
    EXPECT_EQ(rd.frameCount(), 1);
    rd.setPixmapAnimation("");
    EXPECT_EQ(rd.frameCount(), 0);
    RenderData prepend;
    prepend.prependFrame(solid(1, 1, 0xffffffff));
    EXPECT_EQ(prepend.frameCount(), 1);
}

TEST(RenderDataFrames, NamesAreNeverFormats)
{
    RenderData::imageCache().clear();
    // A '%' in a name is an ordinary character; only the zero run counts.
    for (int i = 0; i < 3; ++i)
        RenderData::imageCache().entry(QString("png/Pct%d/Led_0%1.png").arg(i)) = solid(1, 1, qRgba(i, 0, 0, 255));
    RenderData rd;
    // QString::arg replaces %1 but leaves %d alone, so the folder is literally named Pct%d.
    rd.setPixmapAnimation("png/Pct%d/Led_00.png");
    ASSERT_EQ(rd.frameCount(), 3);
    EXPECT_EQ(qRed(kittest::pixelAt(rd.frame(2), 0, 0)), 2);
    // Every run of a name with two runs carries the same number.
    RenderData::imageCache().entry("png/100/Led_00.png") = solid(1, 1, 0xffffffff);
    // Both zero runs of png/100/Led_00.png are two digits long and count together, so frame 1 is
    // png/101/Led_01.png. With no png/102/Led_02.png in the cache, two frames result.
    RenderData::imageCache().entry("png/101/Led_01.png") = solid(1, 1, 0xffffffff);
    rd.setPixmapAnimation("png/100/Led_00.png");
    EXPECT_EQ(rd.frameCount(), 2);
    RenderData::imageCache().entry("png/Plain%s%n.png") = solid(1, 1, 0xffffffff);
    rd.setPixmapAnimation("png/Plain%s%n.png");
    EXPECT_EQ(rd.frameCount(), 1);
}

TEST(RenderDataFrames, FakeFramesAndPrerenderedNames)
{
    kittest::app();
    // Without a widget there is no size to give the fake picture, so the frame is null.
    RenderData alone;
    alone.fakePixmap = true;
    EXPECT_TRUE(alone.frame(0).isNull());

    KitWidget w;
    w.setObjectName("instrumentNameLogo");
    w.resize(7, 5);
    RenderData& rd = w.renderData(1);
    rd.parse(line("fakePixmap[bool]=1;"), true);
    zqPixmap white = rd.frame(3);
    ASSERT_EQ(white.size(), QSize(7, 5));
    EXPECT_EQ(kittest::pixelAt(white, 6, 4), 0xffffffffu);
    // parse changes just the fields a line names: fakePixmap stays set from the line before. The
    // clear pixel keeps its white colour under zero alpha, which needs the unpremultiplied ARGB32
    // format.
    rd.parse(line("transparentFakePixmap[bool]=1;"), true);
    zqPixmap clear = rd.frame(0);
    EXPECT_EQ(clear.format(), QImage::Format_ARGB32);
    EXPECT_EQ(kittest::pixelAt(clear, 0, 0), 0x00ffffffu);
    // The fake frame is made for the widget's current size, so a resize takes effect without
    // parsing again.
    w.resize(9, 5);
    EXPECT_EQ(rd.frame(0).size(), QSize(9, 5));

    EXPECT_EQ(w.renderData(1).prerenderedName(), QString("prerendered_instrumentNameLogo.png"));
    EXPECT_EQ(w.renderData(3).prerenderedName(), QString("prerendered3_instrumentNameLogo.png"));

    // A missing pre-rendered image is cached as null and looked up once.
    RenderData::imageCache().clear();
    w.renderData(2).parse(line("prerender[int]=1;"), true);
    // A pointer to a null image means that the lookup was made and failed; nullptr would mean that
    // there is no entry.
    ASSERT_NE(RenderData::imageCache().find("prerendered2_instrumentNameLogo.png"), nullptr);
    EXPECT_TRUE(RenderData::imageCache().find("prerendered2_instrumentNameLogo.png")->isNull());
    // A pre-rendered image in the cache is taken.
    RenderData::imageCache().entry("prerendered4_instrumentNameLogo.png") = solid(2, 2, 0xffffffff);
    w.renderData(4).parse(line("pixmapAnimation[QString]=png/x.png;prerender[bool]=1;"), true);
    EXPECT_EQ(w.renderData(4).prerendered().size(), QSize(2, 2));
    EXPECT_EQ(w.renderData(4).pixmapAnimation, QString("png/x.png"));
}

TEST(RenderDataFrames, PrerenderCommandWritesTheImageLayer)
{
    kittest::app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KitWidget w;
    w.setObjectName("logo");
    w.resize(4, 3);
    RenderData& rd = w.renderData(1);
    rd.parse(line("fakePixmap[bool]=1;"), true);
    rd.parse("#INFO:FormFolder[QString]=" + dir.path() + ";", true);
    rd.parse("#COMMAND:PRERENDER;", true); // prerender is off: nothing written
    EXPECT_FALSE(QFile::exists(dir.path() + "/prerendered/prerendered_logo.png"));
    rd.parse(line("prerender[bool]=1;"), true);
    rd.parse("#COMMAND:PRERENDER;", true);
#ifdef NDEBUG
    // A design-time command: release builds write nothing for it.
    EXPECT_FALSE(QFile::exists(dir.path() + "/prerendered/prerendered_logo.png"));
    // Calling writePrerendered directly gives the checks below a file to read in release builds
    // too.
    EXPECT_TRUE(rd.writePrerendered());
#endif
    QImage written(dir.path() + "/prerendered/prerendered_logo.png");
    ASSERT_EQ(written.size(), QSize(4, 3));
    EXPECT_EQ(written.pixel(3, 2), 0xffffffffu);
}

// Object names come from forms: a name with a path in it writes nothing, anywhere.
TEST(RenderDataFrames, PrerenderedFileNamesStayInsideTheFolder)
{
    kittest::app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir("forms");
    // The form folder lies one level inside the temporary one, so a file written a level too high
    // would still be found by the search below.
    const QString forms = dir.path() + "/forms";
    for (const char* name : {"../../escape", "sub/name", "..\\back", "/abs"}) {
        KitWidget w;
        w.setObjectName(name);
        w.resize(4, 3);
        RenderData& rd = w.renderData(1);
        rd.parse(line("fakePixmap[bool]=1;prerender[bool]=1;"), true);
        rd.parse("#INFO:FormFolder[QString]=" + forms + ";", true);
        EXPECT_FALSE(rd.writePrerendered()) << name;
        rd.parse("#COMMAND:PRERENDER;", true);
    }
    QStringList found;
    QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    EXPECT_TRUE(found.isEmpty()) << found.join(", ").toStdString();

    // With an empty form folder the file goes into "prerendered/" of the current folder.
    const QString old = QDir::currentPath();
    // The current folder belongs to the whole process and is set back at the end. The checks in
    // between use EXPECT, which carries on after a failure; an ASSERT would return and skip that
    // step.
    QDir::setCurrent(dir.path());
    KitWidget w;
    w.setObjectName("plain");
    w.resize(2, 2);
    RenderData& rd = w.renderData(1);
    rd.parse(line("fakePixmap[bool]=1;prerender[bool]=1;"), true);
    EXPECT_TRUE(rd.writePrerendered());
    EXPECT_TRUE(QFile::exists(dir.path() + "/prerendered/prerendered_plain.png"));
    QDir::setCurrent(old);
}

TEST(ImageCacheTable, SortedCaseSensitiveAndShared)
{
    ImageCache cache;
    cache.reserve(1024);
    EXPECT_GE(cache.capacity(), 1024u);
    cache.entry("png/b.png") = solid(1, 1, 0xff000001);
    // Differs from b.png in case alone and must be an entry of its own; otherwise size() below
    // would be 2.
    cache.entry("png/B.png") = solid(1, 1, 0xff000002);
    cache.entry("png/a.png") = solid(1, 1, 0xff000003);
    EXPECT_EQ(cache.size(), 3u);
    ASSERT_NE(cache.find("png/B.png"), nullptr);
    EXPECT_EQ(kittest::pixelAt(*cache.find("png/B.png"), 0, 0), 0xff000002u);
    EXPECT_EQ(cache.find("png/A.png"), nullptr);
    EXPECT_TRUE(cache.entry("png/new.png").isNull()); // inserted null for the caller to fill
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_GE(cache.capacity(), 1024u);

    // Two descriptions naming one image share its pixels.
    RenderData::imageCache().entry("png/Shared.png") = solid(2, 2, 0xffffffff);
    RenderData one, two;
    one.setPixmapAnimation("png/Shared.png");
    two.setPixmapAnimation("png/Shared.png");
    EXPECT_EQ(one.frame(0).constBits(), two.frame(0).constBits());
    // After CLEARCACHE descriptions keep their frames.
    one.command("CLEARCACHE");
    // The description holds its own reference to the pixels, so emptying the cache does not take
    // them away.
    EXPECT_FALSE(one.frame(0).isNull());
}
