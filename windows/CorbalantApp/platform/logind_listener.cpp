/*
 * Turns logind's D-Bus signals into the sleeping and sessionLocked Qt signals. ForSystemBus
 * resolves the process's session path once, with a blocking call. The constructor then subscribes
 * to the manager's PrepareForSleep and to that session's Lock and PropertiesChanged, and
 * listening_ records whether all three took.
 */
#include "platform/logind_listener.h"

#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusReply>

namespace CorbalantApp {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// "auto" is the caller's own session, or the user's display session when the process is in none.
QString OwnSessionPath(const QDBusConnection& bus) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, "GetSession");
  call << QStringLiteral("auto");
  // Blocks the calling thread for up to five seconds; a failed or timed-out call gives an empty
  // path, which turns off the session signals.
  QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, 5000);
  return reply.isValid() ? reply.value().path() : QString();
}

}  // namespace

LogindListener* LogindListener::ForSystemBus(QObject* parent) {
  QDBusConnection bus = QDBusConnection::systemBus();
  return new LogindListener(bus, bus.isConnected() ? OwnSessionPath(bus) : QString(), parent);
}

LogindListener::LogindListener(const QDBusConnection& bus, const QString& sessionPath, QObject* parent)
    : QObject(parent), bus_(bus) {
  if (!bus_.isConnected()) return;
  bool sleep = bus_.connect(kService, kManagerPath, kManagerInterface, "PrepareForSleep", this,
                            SLOT(onPrepareForSleep(bool)));
  // Short-circuiting: with no path nothing is subscribed for the session, and PropertiesChanged is
  // tried only after Lock connected.
  bool lock = !sessionPath.isEmpty() &&
              bus_.connect(kService, sessionPath, kSessionInterface, "Lock", this, SLOT(onLock())) &&
              bus_.connect(kService, sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", this,
                           SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
  listening_ = sleep && lock;
}

void LogindListener::onPrepareForSleep(bool start) {
  if (start) emit sleeping();
}

void LogindListener::onLock() { emit sessionLocked(); }

void LogindListener::onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
  if (interface != kSessionInterface) return;
  auto locked = changed.find("LockedHint");
  auto active = changed.find("Active");
  // A change carrying both keys still emits only once; a false LockedHint or a true Active emits
  // nothing.
  if ((locked != changed.end() && locked->toBool()) || (active != changed.end() && !active->toBool()))
    emit sessionLocked();
}

}  // namespace CorbalantApp
