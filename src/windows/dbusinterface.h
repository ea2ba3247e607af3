// The program on the session bus. At start-up the process takes the name
// "org.orlix.pid<pid>"; from then on every main window publishes its
// document's commands at /Windows/<n>/Document (interface
// "org.orlix.document") and its actions at /Windows/<n>/Actions
// ("org.orlix.actions"), n counting windows from 1. The objects go when
// their window goes. Calls are served only for the process's own Unix user.
#pragma once

#include <QString>

#include <memory>

class MainWindow;
class QDBusConnection;

namespace orlixdbus {

// Connects to the session bus and requests the process's name. Without a
// bus it writes "Exception when connecting to DBus" on standard error and
// returns false; windows then publish nothing.
bool setUpSessionBus();

// Windows made from now on publish on connection, which must already own
// the process's name (tests use a private bus). stopPublishing forgets it.
void publishOn(const QDBusConnection& connection);
void stopPublishing();

// "org.orlix.pid<pid>"
QString serviceName();

// The Unix user whose calls are served: the process's own unless changed.
void setAllowedUid(unsigned uid);

} // namespace orlixdbus

// The two objects of one main window, published while a connection is set
// when the window is made; unpublished when this is destroyed.
class DBusWindowObjects {
public:
    explicit DBusWindowObjects(MainWindow* window);
    ~DBusWindowObjects();
    DBusWindowObjects(const DBusWindowObjects&) = delete;
    DBusWindowObjects& operator=(const DBusWindowObjects&) = delete;

    // The window's number in the object paths; 0 when not published.
    int index() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};
