// The self-test device: text as text elements with position, point size
// and colour, in ASCII whatever the text holds; images as PPM.
#include "helpers/selftestpaintengine.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Paints into a self-test device writing to an in-memory buffer; the device lives in an inner
// scope, so it and the painter are destroyed before the buffer is read. With 2, 1, 90 the page is
// 180 by 90 pixels, as the page test checks.
QByteArray dump(const std::function<void(QPainter&)>& draw) {
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    {
        SelfTestPaintDevice dev(&buf, 2, 1, 90);
        QPainter p(&dev);
        draw(p);
    }
    return buf.data();
}

// Every element of the given type: its attributes and text as read back.
std::vector<std::pair<QXmlStreamAttributes, QString>> elements(const QByteArray& xml,
                                                               const QString& type) {
    // Reading the text with IncludeChildElements joins the text of nested elements into the
    // element's content.
    std::vector<std::pair<QXmlStreamAttributes, QString>> out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == type) {
            const QXmlStreamAttributes a = r.attributes();
            out.emplace_back(a, r.readElementText(QXmlStreamReader::IncludeChildElements));
        }
    }
    // A reader error means the output is not well-formed XML, which fails the calling test.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return out;
}

TEST(SelfTestDevice, TextElementsInAscii) {
    struct Case {
        QString text;
        const char* written; // the element's content as written
        QString read;        // and as an XML reader gives it back
    };
    // Markup characters become entities; non-ASCII characters become decimal references; a
    // character outside the BMP becomes one reference of its whole code point, not two surrogates;
    // a lone surrogate and U+0001 both become U+FFFD, 65533.
    const Case cases[] = {
        {QStringLiteral("a<b & 'c'"), "a&lt;b &amp; &apos;c&apos;", QStringLiteral("a<b & 'c'")},
        {QStringLiteral("\u00e9\u00fc"), "&#233;&#252;", QStringLiteral("\u00e9\u00fc")},
        {QStringLiteral("\U0001F600!"), "&#128512;!", QStringLiteral("\U0001F600!")},
        {QString(QChar(0xd800)) + QLatin1Char('x') + QChar(1), "&#65533;x&#65533;",
         QStringLiteral("\ufffdx\ufffd")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const QByteArray xml = dump([&](QPainter& p) {
            p.setPen(QColor(0, 128, 0));
            p.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
            p.drawText(QPointF(10.5, 20.25), c.text);
        });
        // The whole output must be ASCII, whatever characters the drawn text held.
        for (char ch : xml)
            ASSERT_TRUE(uchar(ch) < 0x80) << "not ASCII";
        // a text may be split where the font falls back: join the pieces
        QByteArray written;
        // Only the raw element content is captured, before any reader resolves the references, so
        // the escaping itself is compared.
        const QRegularExpression element(QStringLiteral("<text [^>]*>([^<]*)</text>"));
        for (auto it = element.globalMatch(QString::fromLatin1(xml)); it.hasNext();)
            written += it.next().captured(1).toLatin1();
        EXPECT_EQ(written, QByteArray(c.written));
        const auto texts = elements(xml, QStringLiteral("text"));
        ASSERT_GE(texts.size(), 1u);
        QString read;
        for (const auto& t : texts)
            read += t.second;
        EXPECT_EQ(read, c.read);
        // The first piece carries the position as given, the 12-point size and the pen colour.
        const QXmlStreamAttributes& a = texts[0].first;
        EXPECT_EQ(a.value("x"), QLatin1String("10.5"));
        EXPECT_EQ(a.value("y"), QLatin1String("20.25"));
        EXPECT_EQ(a.value("font-size"), QLatin1String("12pt"));
        EXPECT_EQ(a.value("fill"), QLatin1String("#008000"));
    }
}

TEST(SelfTestDevice, PageAtScaleOneAndImagesAsPpm) {
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(Qt::blue);
    const QByteArray xml = dump([&](QPainter& p) {
        // A 3x2 blue image is drawn into a 3x2 rectangle, so it is embedded unscaled.
        p.drawImage(QRectF(1, 2, 3, 2), img);
        p.drawLine(QPointF(1, 1), QPointF(30, 40));
    });
    const auto svg = elements(xml, QStringLiteral("svg"));
    ASSERT_EQ(svg.size(), 1u);
    // 2 x 90 = 180 and 1 x 90 = 90 pixels.
    EXPECT_EQ(svg[0].first.value("width"), QLatin1String("180px"));
    EXPECT_EQ(svg[0].first.value("height"), QLatin1String("90px"));
    const auto images = elements(xml, QStringLiteral("image"));
    ASSERT_EQ(images.size(), 1u);
    const QString href = images[0].first.value("xlink:href").toString();
    const QString prefix = QStringLiteral("data:image/ppm;base64,");
    ASSERT_TRUE(href.startsWith(prefix));
    const QImage back =
        QImage::fromData(QByteArray::fromBase64(href.mid(prefix.size()).toLatin1()), "ppm");
    EXPECT_EQ(back.size(), QSize(3, 2));
    EXPECT_EQ(back.pixel(1, 1), qRgb(0, 0, 255));
    // An absolute move to 1,1, then a relative line of (30 - 1, 40 - 1), with the coordinates
    // unchanged, which shows the page is at scale one.
    EXPECT_TRUE(xml.contains("M1,1l29,39")) << xml.toStdString();
}

} // namespace
