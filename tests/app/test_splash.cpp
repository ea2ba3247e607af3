/*
 * Builds the splash screen for version "4.5.6" and finds its logo and text labels by object name.
 * It checks the label text, that the logo image loaded, and that the rendered widget has a white
 * margin at least as wide as the logo.
 */
#include "app/orlixapp.h"

#include <QImage>
#include <QLabel>
#include <QSplashScreen>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(Splash, ShowsLogoVersionAndNoticeOnWhite) {
    // The resource folder is set only when the caller gave none, so the logo can be found.
    if (qEnvironmentVariableIsEmpty("ORLIX_RESOURCE_DIR"))
        qputenv("ORLIX_RESOURCE_DIR", ORLIX_RESOURCE_DIR_FOR_TESTS);
    std::unique_ptr<QSplashScreen> s(OrlixApp::makeSplash("4.5.6"));
    auto* logo = s->findChild<QLabel*>("splashlogo");
    auto* text = s->findChild<QLabel*>("splashtext");
    ASSERT_TRUE(logo && text);
    EXPECT_FALSE(logo->pixmap(Qt::ReturnByValue).isNull()) << "logo.png not found";
    EXPECT_TRUE(text->text().contains("Orlix 4.5.6"));
    EXPECT_TRUE(text->text().contains("COPYING"));

    s->show();
    const QImage img = s->grab().toImage();
    ASSERT_FALSE(img.isNull());
    // the corner lies in the margin, which the style sheet paints white
    EXPECT_EQ(QColor(img.pixel(2, 2)), QColor(Qt::white));
    EXPECT_GE(img.width(), logo->pixmap(Qt::ReturnByValue).width());
}

} // namespace
