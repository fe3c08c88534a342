#pragma once
// Whether the services could be reached the last time a job asked: the screens show an offline notice
// while isOffLine is true.
#include <QObject>

namespace zentrak::app {

class VerificationConnectionServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOffLine READ isOffLine WRITE setIsOffLine NOTIFY changedOffLine)

public:
    explicit VerificationConnectionServer(QObject* parent = nullptr);

    bool isOffLine() const { return isOffLine_; }
    // The property's write: only a different value is stored and announced.
    void setIsOffLine(bool value);

signals:
    void changedOffLine();

public slots:
    // Stores the value and always announces it.
    void setOffLine(bool value);

private:
    bool isOffLine_ = false;
};

}  // namespace zentrak::app
