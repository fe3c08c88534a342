#pragma once
// The form of one identity hierarchy: its fields and their display widths, the typed identity codes
// checked against the hierarchy's masks while the user types, whether the identity is valid, and the
// pair of texts that the phone requests send. Holds its own copy of the hierarchy.
#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <string>

#include "zentrak/model/DeviceAuthorization.h"
#include "zentrak/model/Hierarchy.h"

namespace zentrak::app {

class HierarchyItemModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY itemChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY itemChanged)
    Q_PROPERTY(QString identityCode1 READ identityCode1 WRITE setIdentityCode1 NOTIFY identityCodeChanged)
    Q_PROPERTY(
        int identityCode1Length READ identityCode1Length WRITE setIdentityCode1Length NOTIFY itemChanged)
    Q_PROPERTY(
        bool displayIdentityCode2 READ displayIdentityCode2 WRITE setDisplayIdentityCode2 NOTIFY itemChanged)
    Q_PROPERTY(QString identityCode2 READ identityCode2 WRITE setIdentityCode2 NOTIFY identityCodeChanged)
    Q_PROPERTY(
        int identityCode2Length READ identityCode2Length WRITE setIdentityCode2Length NOTIFY itemChanged)
    Q_PROPERTY(
        bool displayIdentityCode3 READ displayIdentityCode3 WRITE setDisplayIdentityCode3 NOTIFY itemChanged)
    Q_PROPERTY(QString identityCode3 READ identityCode3 WRITE setIdentityCode3 NOTIFY identityCodeChanged)
    Q_PROPERTY(
        int identityCode3Length READ identityCode3Length WRITE setIdentityCode3Length NOTIFY itemChanged)
    Q_PROPERTY(QString resultMask READ resultMask WRITE setResultMask NOTIFY resultMaskChanged)
    Q_PROPERTY(bool maskSuccess READ maskSuccess WRITE setMaskSuccess NOTIFY resultMaskChanged)
    Q_PROPERTY(bool validIdentity READ isValidIdentity NOTIFY resultMaskChanged)

public:
    // An item without a hierarchy: no fields, never a valid identity.
    explicit HierarchyItemModel(QObject* parent = nullptr);
    HierarchyItemModel(const zentrak::model::Hierarchy& hierarchy, QObject* parent);

    // 360 for a mask with "?", else 18 per character but at least 100.
    static int fieldWidth(const std::u16string& mask);

    QString displayName() const { return displayName_; }
    QString code() const { return code_; }
    QString identityCode1() const { return identityCode1_; }
    QString identityCode2() const { return identityCode2_; }
    QString identityCode3() const { return identityCode3_; }
    int identityCode1Length() const { return identityCode1Length_; }
    int identityCode2Length() const { return identityCode2Length_; }
    int identityCode3Length() const { return identityCode3Length_; }
    bool displayIdentityCode2() const { return displayIdentityCode2_; }
    bool displayIdentityCode3() const { return displayIdentityCode3_; }
    QString resultMask() const { return resultMask_; }
    bool maskSuccess() const { return maskSuccess_; }

    void setDisplayName(const QString& value);
    void setCode(const QString& value);
    void setIdentityCode1(const QString& value);
    void setIdentityCode2(const QString& value);
    void setIdentityCode3(const QString& value);
    void setIdentityCode1Length(int value);
    void setIdentityCode2Length(int value);
    void setIdentityCode3Length(int value);
    void setDisplayIdentityCode2(bool value);
    void setDisplayIdentityCode3(bool value);
    void setResultMask(const QString& value);
    void setMaskSuccess(bool value);

    // The checked values joined with "&" (empty ones left out) and the hierarchy's code.
    zentrak::model::IdentityQuery identityQuery() const;

signals:
    void itemChanged();
    void identityCodeChanged();
    void resultMaskChanged();

public slots:
    // Checks the typed codes against the masks.
    void refreshResultMask();
    // False also when a field's validating expression cannot be used.
    bool isValidIdentity() const;
    // Empties the typed codes and checks again.
    void resetThisModel();

private:
    std::optional<zentrak::model::Hierarchy> hierarchy_;
    QString displayName_;
    QString code_;
    QString identityCode1_, identityCode2_, identityCode3_;
    int identityCode1Length_ = 0, identityCode2Length_ = 0, identityCode3Length_ = 0;
    bool displayIdentityCode2_ = false, displayIdentityCode3_ = false;
    QString resultMask_;
    bool maskSuccess_ = true;
    std::array<std::u16string, 3> values_;  // the last check's values, without the masks' literals
};

}  // namespace zentrak::app
