#pragma once
// One dialog drawn from its template: controls placed by dialog units of the dialog's font, masked
// edits, the default button, bitmaps behind the other controls. Button presses, Escape and the close
// box are reported; the window closes only when told to.
#include <QDialog>
#include <functional>
#include <map>

#include "platform/dialogprotocol.h"

class QLabel;
class QLineEdit;

namespace zentrak::dialoghost {

class DialogWindow : public QDialog {
public:
    DialogWindow(const platform::DialogTemplate& dialog,
                 const std::vector<platform::BitmapResource>& bitmaps);

    // A button press (or IDCANCEL for Escape), and the close box.
    std::function<void(int controlId)> onCommand;
    std::function<void()> onCloseBox;

    void setItemText(int controlId, const QString& text);
    platform::dialogprotocol::EditTexts editTexts() const;
    void showCentred();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* makeControl(const platform::DialogItemTemplate& item,
                         const std::vector<platform::BitmapResource>& bitmaps);

    bool centred_ = false;
    QSize baseUnits_;
    std::map<int, QLineEdit*> edits_;
    std::map<int, QWidget*> controls_;
};

}  // namespace zentrak::dialoghost
