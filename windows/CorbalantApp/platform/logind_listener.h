// Sleep and session lock from logind over D-Bus. Sleep is the manager's PrepareForSleep(true).
// The session counts as locked on its Lock signal (a lock request, as from loginctl), when its
// LockedHint turns true (the desktop locked its screen by itself) and when it stops being the
// active one (the user switched to another session: a disconnect). Resume, Unlock and a session
// becoming active or unlocked are not reported.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtDBus/QDBusConnection>

namespace CorbalantApp {

class LogindListener : public QObject {
  Q_OBJECT

 public:
  // The system bus, following the session that this process belongs to. Without a system bus or
  // logind nothing is ever reported.
  static LogindListener* ForSystemBus(QObject* parent = nullptr);

  // Listens on bus to the logind manager and to the session object at sessionPath (empty: no
  // session signals).
  LogindListener(const QDBusConnection& bus, const QString& sessionPath, QObject* parent = nullptr);

  // Every subscription is in place.
  bool listening() const { return listening_; }

 signals:
  void sleeping();
  void sessionLocked();

 private slots:
  void onPrepareForSleep(bool start);
  void onLock();
  void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  QDBusConnection bus_;
  bool listening_ = false;
};

}  // namespace CorbalantApp
