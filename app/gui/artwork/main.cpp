// zentrak_artwork OUTPUT_FOLDER: draws the images of the desktop program's screens (plain shapes and
// colours of our own) into OUTPUT_FOLDER/images, under the names the screens load.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>
#include <functional>

#include "GifWriter.h"

namespace {

// The shared palette; kPurple is also where the wait indicator's colour ramp ends.
const QColor kPurple("#7030C5");
const QColor kDeepPurple("#3E1A75");
const QColor kOrange("#F78700");
const QColor kBlue("#2F6DB5");
const QColor kGreen("#2E8B3A");
const QColor kRed("#C62828");
const QColor kGrey("#9E9E9E");

// Each image starts as a premultiplied ARGB canvas that is fully transparent unless a fill is
// given, so uncovered pixels stay see-through in the PNG files.
QImage canvas(int width, int height, QColor fill = Qt::transparent) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Turns on antialiasing so curves and diagonal edges come out soft; the plain gradient fills do
// without it.
void smooth(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
}

// A diagonal purple gradient with six faint white circles at alpha 18 of 255. Their centres step
// 70 px from x 620 to 970 and their radii shrink 8 px from 90 to 50, so the overlaps build up
// brighter bands.
QImage topBar() {
    QImage image = canvas(1000, 120);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1000, 120);
    gradient.setColorAt(0, kDeepPurple);
    gradient.setColorAt(1, kPurple);
    painter.fillRect(image.rect(), gradient);
    smooth(painter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 18));
    for (int i = 0; i < 6; ++i) painter.drawEllipse(QPointF(620 + i * 70, 60), 90 - i * 8, 90 - i * 8);
    return image;
}

// Three overlapping rounded squares: the maker's mark.
QImage logoStrip() {
    // The squares are 52 px wide but start 34 px apart, so each one overlaps the next by 18 px,
    // and the orange square, drawn last, sits on top. Two rounded bars, 100 and 70 px long, follow
    // on the right.
    QImage image = canvas(240, 80);
    QPainter painter(&image);
    smooth(painter);
    painter.setPen(Qt::NoPen);
    const QColor colours[] = {QColor(255, 255, 255, 230), QColor(255, 255, 255, 150), kOrange};
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(colours[i]);
        painter.drawRoundedRect(QRectF(10 + i * 34, 14, 52, 52), 10, 10);
    }
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawRoundedRect(QRectF(130, 30, 100, 8), 4, 4);
    painter.drawRoundedRect(QRectF(130, 46, 70, 8), 4, 4);
    return image;
}

// A "Z" made of three bars inside a ring: the product's mark.
QImage productMark() {
    QImage image = canvas(180, 80);
    QPainter painter(&image);
    smooth(painter);
    // The white ring is drawn first, and the orange zigzag goes over it through the corners of a
    // 28 px square at the ring's centre.
    painter.setPen(QPen(Qt::white, 5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(40, 40), 30, 30);
    QPainterPath zed;
    zed.moveTo(26, 26);
    zed.lineTo(54, 26);
    zed.lineTo(26, 54);
    zed.lineTo(54, 54);
    painter.setPen(QPen(kOrange, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(zed);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawRoundedRect(QRectF(84, 28, 86, 10), 5, 5);
    painter.drawRoundedRect(QRectF(84, 44, 60, 10), 5, 5);
    return image;
}

// A white ring of radius 13 on a 32 px canvas, with an "i" made of a dot and a rounded bar and
// nothing painted behind them.
QImage infoButton() {
    QImage image = canvas(32, 32);
    QPainter painter(&image);
    smooth(painter);
    painter.setPen(QPen(Qt::white, 2.5));
    painter.drawEllipse(QPointF(16, 16), 13, 13);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(16, 9.5), 2.2, 2.2);
    painter.drawRoundedRect(QRectF(14, 13.5, 4, 11), 1.5, 1.5);
    return image;
}

// An opaque vertical gradient from white to pale lilac; it is saved as JPEG, which keeps no alpha.
QImage windowBackground() {
    QImage image = canvas(1000, 600);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, 600);
    gradient.setColorAt(0, QColor("#FFFFFF"));
    gradient.setColorAt(1, QColor("#ECE7F4"));
    painter.fillRect(image.rect(), gradient);
    return image;
}

QImage footerBar() {
    QImage image = canvas(1000, 75);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1000, 0);
    gradient.setColorAt(0, kOrange);
    gradient.setColorAt(1, QColor("#FFB347"));
    painter.fillRect(image.rect(), gradient);
    return image;
}

// A disc of radius 29 leaves a 3 px margin on the 64 px canvas. tick chooses a white tick;
// otherwise two diagonals form a white cross.
QImage symbol(QColor colour, bool tick) {
    QImage image = canvas(64, 64);
    QPainter painter(&image);
    smooth(painter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(32, 32), 29, 29);
    painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (tick) {
        painter.drawPolyline(QPolygonF({QPointF(18, 33), QPointF(28, 43), QPointF(46, 23)}));
    } else {
        painter.drawLine(QPointF(21, 21), QPointF(43, 43));
        painter.drawLine(QPointF(43, 21), QPointF(21, 43));
    }
    return image;
}

// The corner radius is 18% of the box width, and the home dot sits 10% of the height above the
// bottom with a radius of 0.8 times the line width. A 14×26 box with a 2.5 line gets corners of
// 2.52 and a dot of radius 2.
void drawPhone(QPainter& painter, QRectF body, QColor colour, qreal line) {
    painter.setPen(QPen(colour, line));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, body.width() * 0.18, body.width() * 0.18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(body.center().x(), body.bottom() - body.height() * 0.1), line * 0.8,
                        line * 0.8);
}

// Three overlapping ellipses form the bumps, and a rectangle fills the gap between their lower
// halves to flatten the base. Every size is a fraction of the box, so the cloud scales with it.
void drawCloud(QPainter& painter, QRectF box, QColor colour) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const qreal w = box.width(), h = box.height();
    painter.drawEllipse(QRectF(box.left() + w * 0.05, box.top() + h * 0.42, w * 0.4, h * 0.45));
    painter.drawEllipse(QRectF(box.left() + w * 0.25, box.top() + h * 0.15, w * 0.45, h * 0.6));
    painter.drawEllipse(QRectF(box.left() + w * 0.55, box.top() + h * 0.35, w * 0.4, h * 0.52));
    painter.drawRect(QRectF(box.left() + w * 0.25, box.top() + h * 0.6, w * 0.5, h * 0.27));
}

// Arc angles are given in sixteenths of a degree, so 0 to 180 × 16 is the upper half. The legs run
// from 30% to 45% of the height, and the body starts at 42% and is drawn last, so it covers their
// ends.
void drawPadlock(QPainter& painter, QRectF box, QColor colour) {
    const qreal w = box.width(), h = box.height();
    painter.setPen(QPen(colour, w * 0.1));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(box.left() + w * 0.25, box.top(), w * 0.5, h * 0.6), 0, 180 * 16);
    painter.drawLine(QPointF(box.left() + w * 0.25, box.top() + h * 0.3),
                     QPointF(box.left() + w * 0.25, box.top() + h * 0.45));
    painter.drawLine(QPointF(box.left() + w * 0.75, box.top() + h * 0.3),
                     QPointF(box.left() + w * 0.75, box.top() + h * 0.45));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(box.left() + w * 0.12, box.top() + h * 0.42, w * 0.76, h * 0.55), w * 0.08,
                            w * 0.08);
}

// A 120 px canvas with a pale lilac disc of radius 56. draw is called with antialiasing on, no pen
// and the disc's brush still set, so it must set its own pen and brush.
QImage card(const std::function<void(QPainter&)>& draw) {
    QImage image = canvas(120, 120);
    QPainter painter(&image);
    smooth(painter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#F1EAFB"));
    painter.drawEllipse(QPointF(60, 60), 56, 56);
    draw(painter);
    return image;
}

// A white sheet with two grey lines, and an orange rosette over its lower right corner with ribbon
// tails hanging below.
QImage certificateCard() {
    return card([](QPainter& painter) {
        painter.setPen(QPen(kPurple, 4));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(28, 32, 64, 46), 6, 6);
        painter.setPen(QPen(kGrey, 3));
        painter.drawLine(QPointF(38, 45), QPointF(80, 45));
        painter.drawLine(QPointF(38, 55), QPointF(70, 55));
        painter.setPen(Qt::NoPen);
        painter.setBrush(kOrange);
        painter.drawEllipse(QPointF(78, 78), 12, 12);
        painter.drawPolygon(QPolygonF(
            {QPointF(70, 86), QPointF(74, 100), QPointF(78, 92), QPointF(82, 100), QPointF(86, 86)}));
    });
}

// The outline is inset by 2 px, so the 3 px pen, centred on the edge, spans 0.5 to 3.5 and stays
// on the canvas. draw starts with that pen and the white brush.
QImage tile(QColor colour, const std::function<void(QPainter&)>& draw) {
    QImage image = canvas(220, 160);
    QPainter painter(&image);
    smooth(painter);
    painter.setPen(QPen(colour, 3));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(2, 2, 216, 156), 14, 14);
    draw(painter);
    return image;
}

// Draws a 32 px handset when phone is true, else a cloud.
QImage smallIcon(QColor colour, bool phone) {
    QImage image = canvas(32, 32);
    QPainter painter(&image);
    smooth(painter);
    if (phone)
        drawPhone(painter, QRectF(9, 3, 14, 26), colour, 2.5);
    else
        drawCloud(painter, QRectF(2, 4, 28, 24), colour);
    return image;
}

// A red bin made of body, lid and handle, with two white grooves down the body.
QImage deleteButton() {
    QImage image = canvas(24, 24);
    QPainter painter(&image);
    smooth(painter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kRed);
    painter.drawRoundedRect(QRectF(5, 7, 14, 15), 2, 2);
    painter.drawRoundedRect(QRectF(3, 3, 18, 3), 1, 1);
    painter.drawRect(QRectF(9, 1, 6, 3));
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawLine(QPointF(9.5, 10), QPointF(9.5, 19));
    painter.drawLine(QPointF(14.5, 10), QPointF(14.5, 19));
    return image;
}

// Both states share the 14 px rounded frame; checked fills it purple and adds a white tick.
QImage checkBox(bool checked) {
    QImage image = canvas(16, 16);
    QPainter painter(&image);
    smooth(painter);
    painter.setPen(QPen(kPurple, 1.5));
    painter.setBrush(checked ? kPurple : QColor(Qt::white));
    painter.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    if (checked) {
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(7, 11), QPointF(12, 5)}));
    }
    return image;
}

// A 300 px white field with a grey frame and a purple down-arrow near its right end.
QImage comboBox() {
    QImage image = canvas(300, 36);
    QPainter painter(&image);
    smooth(painter);
    painter.setPen(QPen(QColor("#ccc"), 1.5));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(1, 1, 298, 34), 4, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPurple);
    painter.drawPolygon(QPolygonF({QPointF(272, 14), QPointF(286, 14), QPointF(279, 23)}));
    return image;
}

// Twelve dots on a ring, the brightest one moving round.
bool writeWaitIndicator(const QString& path) {
    // Index 0 is fully transparent and matches the transparent index the GIF writer sets. Indices
    // 1 to 12 run from pale lilac (0xE6, 0xDD, 0xF5) at level 0 to kPurple itself at level 11.
    QVector<QRgb> colours{qRgba(0, 0, 0, 0)};
    for (int level = 0; level < 12; ++level) {
        const qreal share = level / 11.0;
        colours.append(qRgb(int(0xE6 + (kPurple.red() - 0xE6) * share),
                            int(0xDD + (kPurple.green() - 0xDD) * share),
                            int(0xF5 + (kPurple.blue() - 0xF5) * share)));
    }
    QVector<QImage> frames;
    // Twelve frames at 8 centiseconds each make one turn last 0.96 s.
    for (int frame = 0; frame < 12; ++frame) {
        QImage image(48, 48, QImage::Format_Indexed8);
        image.setColorTable(colours);
        // Filling with index 0 keeps the background transparent.
        image.fill(0);
        for (int dot = 0; dot < 12; ++dot) {
            // In frame 3, dot 2 gets (2 - 3 + 12) % 12 = 11 and dot 3 gets 0, so the brightest dot
            // moves forward one place per frame.
            const int level = (dot - frame + 12) % 12;  // 11: the head of the tail
            // Dots sit every 30° on a ring of radius 17 around the centre of the 48 px image.
            const qreal angle = dot * M_PI / 6;
            const QPointF centre(24 + 17 * qCos(angle), 24 + 17 * qSin(angle));
            // Radii grow from 2.5 px at level 0 to 4.7 px at level 11.
            const qreal radius = 2.5 + level * 0.2;
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 48; ++x) {
                    // A pixel takes the dot's index when the pixel's centre lies within the
                    // radius.
                    if (QLineF(centre, QPointF(x + 0.5, y + 0.5)).length() <= radius)
                        image.setPixel(x, y, static_cast<uint>(1 + level));
                }
            }
        }
        frames.append(image);
    }
    return zentrak::artwork::writeAnimatedGif(path, frames, 8);
}

}  // namespace

int main(int argc, char** argv) {
    // This must be set before the application object is built, so the tool can draw without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // Wrong usage exits with 2; failing to create the folder or write a file exits with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: zentrak_artwork OUTPUT_FOLDER\n");
        return 2;
    }
    // mkpath creates the images folder and any missing parents, and also succeeds when the folder
    // already exists.
    const QDir folder(QString::fromLocal8Bit(argv[1]) + "/images");
    if (!folder.mkpath(".")) {
        std::fprintf(stderr, "zentrak_artwork: cannot create %s\n", qPrintable(folder.path()));
        return 1;
    }

    // The screens load these files by name, and each name's suffix picks the encoder in save.
    const std::vector<std::pair<const char*, QImage>> images{
        {"barra_topo.png", topBar()},
        {"Logotipos.png", logoStrip()},
        {"new_Zentrak.png", productMark()},
        {"ico_info_branco.png", infoButton()},
        {"fundo_sem_borda.jpg", windowBackground()},
        {"barra_laranja.png", footerBar()},
        {"sucesso.png", symbol(kGreen, true)},
        {"erro.png", symbol(kRed, false)},
        {"new_ico_senha_adm.png", card([](QPainter& p) { drawPadlock(p, QRectF(36, 28, 48, 64), kPurple); })},
        {"new_ico_mobile_remote.png", card([](QPainter& p) {
             // The cloud's box starts at x 58, where the phone's box ends.
             drawPhone(p, QRectF(26, 30, 32, 58), kPurple, 4);
             drawCloud(p, QRectF(58, 40, 42, 34), kOrange);
         })},
        {"new_ico_certificadoEmitido.png", certificateCard()},
        {"new_pavisto_grande.png",
         tile(kPurple, [](QPainter& p) { drawPhone(p, QRectF(88, 30, 44, 100), kPurple, 5); })},
        {"new_lumora_grande.png",
         tile(kPurple, [](QPainter& p) { drawCloud(p, QRectF(50, 35, 120, 90), kPurple); })},
        {"ico_mobile_azul.png", smallIcon(kBlue, true)},
        {"ico_mobile_laranja.png", smallIcon(kOrange, true)},
        {"ico_remote_azul.png", smallIcon(kBlue, false)},
        {"ico_remote_laranja.png", smallIcon(kOrange, false)},
        {"mobile_selected.png",
         smallIcon(kPurple, true).scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation)},
        {"senha_laranja.png",
         [] {
             // An immediately invoked lambda that draws an orange padlock filling most of a 24 px
             // canvas.
             QImage image = canvas(24, 24);
             QPainter painter(&image);
             smooth(painter);
             drawPadlock(painter, QRectF(4, 2, 16, 20), kOrange);
             return image;
         }()},
        {"ico_deletar_lista.png", deleteButton()},
        {"ico_item_16x16.png", checkBox(false)},
        {"ico_itemChecked_16x16.png", checkBox(true)},
        {"combobox.png", comboBox()},
    };
    for (const auto& [name, image] : images) {
        const QString path = folder.filePath(name);
        // JPEG has no alpha channel, so .jpg images become opaque RGB32 and are saved at quality
        // 92; -1 keeps the encoder's default for the rest.
        const QImage written = path.endsWith(".jpg") ? image.convertToFormat(QImage::Format_RGB32) : image;
        // The tool stops at the first file it cannot write.
        if (!written.save(path, nullptr, path.endsWith(".jpg") ? 92 : -1)) {
            std::fprintf(stderr, "zentrak_artwork: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    // The animated indicator is written last, through the hand-made GIF writer.
    if (!writeWaitIndicator(folder.filePath("espera.gif"))) {
        std::fprintf(stderr, "zentrak_artwork: cannot write espera.gif\n");
        return 1;
    }
    return 0;
}
