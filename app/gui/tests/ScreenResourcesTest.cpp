/*
 * Checks that the screens' Qt resources are usable once initScreenResources has run. Every named
 * image must decode, and the background and item icon must have fixed sizes. The wait indicator
 * must be a multi-frame animation, each font face must register under a family starting with "Open
 * Sans", and the root QML documents must exist. SetUpTestSuite runs once for the whole suite, so
 * every test reads the same registered resource tree.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include "QtApplication.h"
#include "zentrak/app/Resources.h"

namespace zentrak::app {
namespace {

class ScreenResources : public ::testing::Test {
protected:
    // Runs once before the first test. The Qt application is created before the resources are
    // registered, because QFontDatabase::addApplicationFont needs a GUI application to exist.
    static void SetUpTestSuite() {
        test::qtApplication();
        initScreenResources();
    }
};

TEST_F(ScreenResources, EveryImageTheScreensNameIsCompiledInAndReadable) {
    const char* names[] = {"barra_topo.png",
                           "Logotipos.png",
                           "new_Zentrak.png",
                           "ico_info_branco.png",
                           "fundo_sem_borda.jpg",
                           "barra_laranja.png",
                           "sucesso.png",
                           "erro.png",
                           "new_ico_senha_adm.png",
                           "new_ico_mobile_remote.png",
                           "new_ico_certificadoEmitido.png",
                           "new_pavisto_grande.png",
                           "new_lumora_grande.png",
                           "ico_mobile_azul.png",
                           "ico_mobile_laranja.png",
                           "ico_remote_azul.png",
                           "ico_remote_laranja.png",
                           "mobile_selected.png",
                           "senha_laranja.png",
                           "ico_deletar_lista.png",
                           "ico_item_16x16.png",
                           "ico_itemChecked_16x16.png",
                           "combobox.png"};
    // Each name is looked up under ":/images/". A missing or undecodable file gives a null QImage,
    // and the name is streamed into the failure message so the failing entry is identified.
    for (const char* name : names) {
        const QImage image(QStringLiteral(":/images/") + name);
        EXPECT_FALSE(image.isNull()) << name;
    }
    // Beyond loading, two sizes are pinned: the 1000x600 background matches the window size the
    // screen tests expect, and the item icon is 16x16 as its name says.
    EXPECT_EQ(QImage(":/images/fundo_sem_borda.jpg").size(), QSize(1000, 600));
    EXPECT_EQ(QImage(":/images/ico_item_16x16.png").size(), QSize(16, 16));
}

TEST_F(ScreenResources, TheWaitIndicatorIsAnAnimationThatChangesFromFrameToFrame) {
    // A QImageReader is used rather than a QImage so frames can be read one after another.
    // supportsAnimation fails when no animated-GIF support is available, and the reader's error
    // becomes the message.
    QImageReader reader(":/images/espera.gif");
    ASSERT_TRUE(reader.supportsAnimation()) << reader.errorString().toStdString();
    // More than one frame is required, so both reads below have a frame to return.
    ASSERT_GT(reader.imageCount(), 1);
    const QImage first = reader.read();
    ASSERT_FALSE(first.isNull()) << reader.errorString().toStdString();
    const QImage second = reader.read();
    ASSERT_FALSE(second.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(first.size(), QSize(48, 48));
    // Both frames are converted to one format before comparing, so the check sees differing pixels
    // rather than differing stored formats.
    EXPECT_NE(first.convertToFormat(QImage::Format_ARGB32), second.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(qAlpha(first.pixel(0, 0)), 0);  // transparent around the ring
    // Counts fully opaque pixels in the first frame. More than 100 of the 48x48 = 2304 pixels
    // means something visible is drawn, not just a transparent frame.
    int ringPixels = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x) ringPixels += qAlpha(first.pixel(x, y)) == 255;
    EXPECT_GT(ringPixels, 100);
}

TEST_F(ScreenResources, EveryOpenSansFaceLoads) {
    const char* faces[] = {"Light",     "LightItalic",     "Regular",   "Italic",
                           "Semibold",  "SemiboldItalic",  "Bold",      "BoldItalic",
                           "ExtraBold", "ExtraBoldItalic", "CondLight", "CondLightItalic",
                           "CondBold"};
    for (const char* face : faces) {
        // For the face "CondBold" this builds ":/fonts/OpenSans-CondBold.ttf".
        const QString path = QStringLiteral(":/fonts/OpenSans-") + face + ".ttf";
        ASSERT_TRUE(QFile::exists(path)) << face;
        // addApplicationFont returns -1 when the data cannot be loaded as a font. startsWith
        // rather than equality lets a face report a longer family name that begins with "Open
        // Sans".
        const int id = QFontDatabase::addApplicationFont(path);
        ASSERT_NE(id, -1) << face;
        EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).first().startsWith("Open Sans")) << face;
    }
}

TEST_F(ScreenResources, TheRootDocumentIsCompiledIn) {
    // Only existence is checked here; loading the documents without QML warnings is checked by the
    // screen tests.
    EXPECT_TRUE(QFile::exists(":/main.qml"));
    EXPECT_TRUE(QFile::exists(":/Registration.qml"));
    EXPECT_TRUE(QFile::exists(":/CertificateList.qml"));
}

}  // namespace
}  // namespace zentrak::app
