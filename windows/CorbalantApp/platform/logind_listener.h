// Sleep and session lock from logind over D-Bus: the manager's PrepareForSleep(true) and the
// Lock signal of this process's session. Resume (PrepareForSleep(false)) and Unlock are not
// reported.
#pragma once

#include <QObject>
#include <QString>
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

  // Both subscriptions are in place.
  bool listening() const { return listening_; }

 signals:
  void sleeping();
  void sessionLocked();

 private slots:
  void onPrepareForSleep(bool start);
  void onLock();

 private:
  QDBusConnection bus_;
  bool listening_ = false;
};

}  // namespace CorbalantApp
