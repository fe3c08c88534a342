/*
 * Builds a Qt dialog from a parsed dialog template. Each item becomes a QLineEdit, a QPushButton
 * or a QLabel, and its position comes from dialog units scaled by base units measured on the
 * dialog's own font. Controls are kept by id in maps, so setItemText and editTexts can reach them
 * later. Button clicks, Escape and the close box go out through onCommand and onCloseBox rather
 * than closing the window.
 */
#include "DialogWindow.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "platform/winuser.h"

namespace zentrak::dialoghost {

namespace {

QString toQString(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<int>(text.size()));
}

// Dialog base units of a font: its average character width and its height, in pixels.
QSize baseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Halving and adding one rounds the average width. For example, a 312-pixel sample gives
    // 312/26 = 12 and then (12+1)/2 = 6.
    const int width = (metrics.horizontalAdvance(sample) / 26 + 1) / 2;
    // At least 1, so scaled sizes never collapse to zero from a degenerate font.
    return QSize(std::max(1, width), std::max(1, metrics.height()));
}

// A bitmap resource (info header and pixels) as an image: it becomes a BMP file first.
QImage imageOf(const std::vector<BYTE>& dib) {
    // Data shorter than a 40-byte info header gives a null image.
    if (dib.size() < 40) return {};
    // The info header's own size is read as a little-endian 32-bit value from its first four
    // bytes.
    const uint32_t headerSize =
        dib[0] | (dib[1] << 8) | (dib[2] << 16) | (static_cast<uint32_t>(dib[3]) << 24);
    const uint32_t fileSize = static_cast<uint32_t>(14 + dib.size());
    // The offset counts only the 14-byte file header and the info header; for example, 14 + 40 =
    // 54.
    const uint32_t pixelOffset = 14 + headerSize;
    QByteArray file;
    file.reserve(static_cast<int>(fileSize));
    file.append("BM", 2);
    // Writes the file size, a zero for the two reserved words, and the pixel offset, each as 4
    // little-endian bytes.
    for (uint32_t value : {fileSize, 0u, pixelOffset}) {
        for (int i = 0; i < 4; ++i) file.append(static_cast<char>(value >> (8 * i)));
    }
    file.append(reinterpret_cast<const char*>(dib.data()), static_cast<int>(dib.size()));
    return QImage::fromData(file, "BMP");
}

}  // namespace

DialogWindow::DialogWindow(const platform::DialogTemplate& dialog,
                           const std::vector<platform::BitmapResource>& bitmaps) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint;
    if (dialog.style & WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (dialog.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setWindowTitle(toQString(dialog.caption));
    // Read by showCentred; the constructor itself does not move the window.
    centred_ = (dialog.style & DS_CENTER) != 0;

    QFont font(toQString(dialog.fontName));
    if (dialog.pointSize) font.setPointSize(dialog.pointSize);
    // Weights from 700 up become bold and everything else normal.
    font.setWeight(dialog.weight >= 700 ? QFont::Bold : QFont::Normal);
    font.setItalic(dialog.italic);
    setFont(font);
    baseUnits_ = baseUnitsOf(font);
    // Dialog units become pixels as x times width/4 and y times height/8. For example, cx 200 with
    // base width 6 gives 300 pixels, and cy 100 with base height 16 gives 200.
    setFixedSize(dialog.cx * baseUnits_.width() / 4, dialog.cy * baseUnits_.height() / 8);

    std::vector<QWidget*> images;
    QWidget* firstTabStop = nullptr;
    for (const auto& item : dialog.items) {
        QWidget* control = makeControl(item, bitmaps);
        control->setGeometry(item.x * baseUnits_.width() / 4, item.y * baseUnits_.height() / 8,
                             item.cx * baseUnits_.width() / 4, item.cy * baseUnits_.height() / 8);
        // Items with kNoControlId are not kept. For a repeated id, the later control replaces the
        // earlier one.
        if (item.id != platform::kNoControlId) controls_[item.id] = control;
        if (item.className == platform::kStaticClass && (item.style & SS_TYPEMASK) == SS_BITMAP)
            images.push_back(control);
        if (!firstTabStop && (item.style & WS_TABSTOP)) firstTabStop = control;
    }
    // Lowered after all controls exist, so bitmaps sit behind controls created after them.
    for (QWidget* image : images) image->lower();
    // Focus goes to the first item in template order that has WS_TABSTOP.
    if (firstTabStop) firstTabStop->setFocus();
}

QWidget* DialogWindow::makeControl(const platform::DialogItemTemplate& item,
                                   const std::vector<platform::BitmapResource>& bitmaps) {
    const QString text = toQString(item.text);
    // Anything that is neither an edit nor a button becomes a label.
    if (item.className == platform::kEditClass) {
        auto* edit = new QLineEdit(this);
        edit->setText(text);
        edit->setFrame((item.style & WS_BORDER) != 0);
        if (item.style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
        // Unlike controls_, edits_ keeps every edit, including those without an id, and editTexts
        // reports all of them.
        edits_[item.id] = edit;
        return edit;
    }
    if (item.className == platform::kButtonClass) {
        auto* button = new QPushButton(text, this);
        button->setDefault((item.style & BS_DEFPUSHBUTTON) != 0);
        // Auto-default makes Enter press whichever button has focus, while setDefault picks the
        // one Enter presses otherwise.
        button->setAutoDefault(true);
        const int id = item.id;
        connect(button, &QPushButton::clicked, this, [this, id] {
            if (onCommand) onCommand(id);
        });
        return button;
    }
    auto* label = new QLabel(this);
    if ((item.style & SS_TYPEMASK) == SS_BITMAP) {
        for (const auto& bitmap : bitmaps) {
            // Every bitmap with a matching id is applied in turn, so the last match wins. With no
            // match, the label stays empty. Scaled contents stretches the image to the item's
            // rectangle.
            if (bitmap.id == item.bitmapId) label->setPixmap(QPixmap::fromImage(imageOf(bitmap.dib)));
        }
        label->setScaledContents(true);
        return label;
    }
    // Plain text, so template text is never read as rich text markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(((item.style & SS_TYPEMASK) == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) |
                        Qt::AlignTop);
    return label;
}

void DialogWindow::setItemText(int controlId, const QString& text) {
    const auto it = controls_.find(controlId);
    if (it == controls_.end()) return;
    // At most one cast succeeds for a given control.
    if (auto* label = qobject_cast<QLabel*>(it->second)) label->setText(text);
    if (auto* edit = qobject_cast<QLineEdit*>(it->second)) edit->setText(text);
    if (auto* button = qobject_cast<QPushButton*>(it->second)) button->setText(text);
}

platform::dialogprotocol::EditTexts DialogWindow::editTexts() const {
    platform::dialogprotocol::EditTexts texts;
    for (const auto& [id, edit] : edits_) {
        const QString text = edit->text();
        // QString's UTF-16 code units are copied unchanged into the u16string.
        texts.emplace_back(id, std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
    }
    return texts;
}

void DialogWindow::showCentred() {
    if (centred_) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // Moves the window so its centre sits on the centre of the primary screen's available
            // area.
            move(screen->availableGeometry().center() - rect().center());
        }
    }
    show();
    raise();
    activateWindow();
}

// QDialog calls reject on Escape. This override only reports IDCANCEL and leaves the window open.
void DialogWindow::reject() {
    if (onCommand) onCommand(IDCANCEL);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // The close is refused; the window stays until the host is told to end.
    event->ignore();
    if (onCloseBox) onCloseBox();
}

}  // namespace zentrak::dialoghost
