#include "qt/live_region.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QVariant>

namespace platform {
namespace {

constexpr const char *kLiveRegion = "valmoraLiveRegion";

class LiveRegionAccessible : public QAccessibleWidget {
public:
    explicit LiveRegionAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::Notification)
    {
    }

    [[nodiscard]] QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const QLabel *>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *liveRegionFactory(const QString &, QObject *object)
{
    if (auto *label = qobject_cast<QLabel *>(object); label && label->property(kLiveRegion).toBool())
        return new LiveRegionAccessible(label);
    return nullptr;
}

} // namespace

void makeLiveRegion(QLabel *label)
{
    // After QApplication's own factory, which it installs as it starts: the last one is asked first.
    static const bool installed = [] {
        QAccessible::installFactory(&liveRegionFactory);
        return true;
    }();
    Q_UNUSED(installed);
    label->setProperty(kLiveRegion, true);
    // A screen reader already running may have been given the label as a plain one.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(label);
        made && made->role() != QAccessible::Notification)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void announce(QLabel *label)
{
    QAccessibleEvent shown(label, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace platform
