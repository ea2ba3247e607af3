// The windows on D-Bus: a private bus daemon for this test program, the
// program's objects published on it, and calls made from another thread
// over a second connection, as another program would make them.
#include "testsupport.h"
#include "windowtesting.h"

#include "document/evaluate.h"
#include "scripting/commandinterface.h"
#include "scripting/commandinterpreter.h"
#include "windows/consolewindow.h"
#include "windows/dbusinterface.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

#include <unistd.h>

// A structure, which no command takes.
struct Pair {
    // The fields go on the wire in the order the streaming operators below use, a then b, so a
    // Pair travels as the D-Bus structure (is).
    int a = 0;
    QString b;
};
// Q_DECLARE_METATYPE lets QVariant::fromValue(Pair{...}) work. qDBusRegisterMetaType<Pair>() in
// SetUpTestSuite also needs the two operators below.
Q_DECLARE_METATYPE(Pair)
QDBusArgument& operator<<(QDBusArgument& arg, const Pair& p) {
    // beginStructure and endStructure wrap both fields into one structure value rather than two
    // loose values inside the variant.
    arg.beginStructure();
    arg << p.a << p.b;
    arg.endStructure();
    return arg;
}
// Demarshalling has to read the fields in the same order they were written, a then b, or the int
// and string would be swapped against the wire signature.
const QDBusArgument& operator>>(const QDBusArgument& arg, Pair& p) {
    arg.beginStructure();
    arg >> p.a >> p.b;
    arg.endStructure();
    return arg;
}

namespace {

// The same names address calls and pick one interface out of the introspection XML in methodsOf,
// which skips the standard interfaces that are also listed there.
const QString docIface = QStringLiteral("org.orlix.document");
const QString actIface = QStringLiteral("org.orlix.actions");

// For example, docPath(3) gives "/Windows/3/Document". The number is the one newWindow reads from
// the window's dbusObjects()->index().
QString docPath(int i) {
    return QStringLiteral("/Windows/%1/Document").arg(i);
}
QString actPath(int i) {
    return QStringLiteral("/Windows/%1/Actions").arg(i);
}

// A session bus daemon of our own, for the whole test program.
class PrivateBus {
public:
    // A function-local static starts the daemon on first use, shares it between the DBus fixture
    // and the DBusProgram tests, and runs the destructor that kills it at program exit.
    static PrivateBus& instance() {
        static PrivateBus bus;
        return bus;
    }
    // ok() is derived from address alone: address stays empty when the daemon is missing or fails
    // to start, and error then says why.
    bool ok() const { return !address.isEmpty(); }
    QString address;
    QString error;

private:
    PrivateBus() {
        // findExecutable searches PATH. An empty result leaves address empty, so every fixture
        // test stops in SetUp with this message.
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (exe.isEmpty()) {
            error = QStringLiteral("dbus-daemon is not installed (./test.sh installs it)");
            return;
        }
        // --nofork keeps the daemon as this QProcess's own child so the destructor can kill it.
        // --print-address writes the bus address as one line on stdout, read below. unix:dir= puts
        // the socket in the temp directory.
        daemon_.start(exe, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address"),
                            QStringLiteral("--address=unix:dir=") + QDir::tempPath()});
        // waitForReadyRead waits up to 10 s for the address line. If either wait fails, stderr is
        // kept in error and address stays empty.
        if (!daemon_.waitForStarted(10000) || !daemon_.waitForReadyRead(10000)) {
            error = QStringLiteral("dbus-daemon did not start: ") +
                    QString::fromLocal8Bit(daemon_.readAllStandardError());
            return;
        }
        // Only the first stdout line is taken. trimmed() drops the newline so the address can be
        // passed straight to connectToBus and into DBUS_SESSION_BUS_ADDRESS.
        address = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        // waitForFinished reaps the killed daemon before the QProcess is destroyed at exit.
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    QProcess daemon_;
};

// Runs fn on a thread of its own while this thread keeps serving the bus:
// the calls then come from outside the main event loop, as another
// program's would.
template <class F> auto fromOutside(F fn) -> decltype(fn()) {
    // result is written by the worker thread and read here only after join, which orders the write
    // before the read. done is atomic because waitFor polls it on this thread while the worker
    // sets it.
    std::optional<decltype(fn())> result;
    std::atomic<bool> done{false};
    std::thread t([&] {
        result = fn();
        done = true;
    });
    // The call on the worker blocks on a reply that the server connection, served on this thread,
    // must produce. Waiting by join alone would leave the incoming call unhandled. The 120 s limit
    // only turns a stall into a test failure.
    const bool finished = waitFor([&] { return done.load(); }, 120000);
    // join still waits for fn to return even after a timeout, so result is always set by the time
    // it is dereferenced unless fn throws.
    t.join();
    EXPECT_TRUE(finished);
    return *result;
}

// The check goes through the window's own interpreter, not the bus, so tests can compare a bus
// call's effect with the state inside the program.
bool hasData(MainWindow* w, const QString& name) {
    return w->interpreter()->interface()->GetDatasets().contains(name);
}

// Wrapping in QDBusVariant sends the value as type "v". Set and Get use "v", while a bare QVariant
// holding a QString would go out as "s".
QVariant variant(const QVariant& v) {
    return QVariant::fromValue(QDBusVariant(v));
}

// An "ad" reply argument can arrive as a QDBusArgument. qdbus_cast demarshals it using the
// QList<double> type registered in SetUpTestSuite. An empty or invalid argument gives an empty
// list.
QList<double> doubles(const QVariant& v) {
    return qdbus_cast<QList<double>>(v);
}

class DBus : public ::testing::Test {
protected:
    // Runs once for all DBus tests. If the bus failed, the connections stay at their "none"
    // placeholders and each test's SetUp reports PrivateBus::error.
    static void SetUpTestSuite() {
        PrivateBus& bus = PrivateBus::instance();
        if (!bus.ok()) return;
        // Two named connections to the same daemon: server carries the published objects and owns
        // the service name, and client makes the calls. Each call therefore crosses the bus as if
        // it came from another peer.
        server() = QDBusConnection::connectToBus(bus.address, QStringLiteral("orlix-test-server"));
        client() = QDBusConnection::connectToBus(bus.address, QStringLiteral("orlix-test-client"));
        // Calls are addressed to orlixdbus::serviceName(), so the server connection must own that
        // name before any call can reach it.
        server().registerService(orlixdbus::serviceName());
        // Both types must be registered before QVariant::fromValue of them can be marshalled into
        // a message.
        qDBusRegisterMetaType<QList<double>>();
        qDBusRegisterMetaType<Pair>();
    }
    static void TearDownTestSuite() {
        // Connections are dropped by name, which releases the private bus before the daemon is
        // killed at exit.
        QDBusConnection::disconnectFromBus(QStringLiteral("orlix-test-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("orlix-test-client"));
    }
    static QDBusConnection& server() {
        // The placeholder is never connected; SetUpTestSuite assigns the real connection over it,
        // and isConnected() in SetUp catches the case where that did not happen.
        static QDBusConnection c(QStringLiteral("none"));
        return c;
    }
    static QDBusConnection& client() {
        static QDBusConnection c(QStringLiteral("none"));
        return c;
    }

    void SetUp() override {
        // An ASSERT in SetUp ends the test before its body, with the daemon's start-up error as
        // the message.
        ASSERT_TRUE(PrivateBus::instance().ok()) << PrivateBus::instance().error.toStdString();
        ASSERT_TRUE(server().isConnected() && client().isConnected());
        // Publishing here pairs with stopPublishing in TearDown, so each test publishes on a
        // freshly set-up server.
        orlixdbus::publishOn(server());
    }
    void TearDown() override {
        // setAllowedUid puts back the caller's own uid, which CallsFromAnotherUserAreRefused
        // changes. Doing it here restores it even when that test stops at a failed ASSERT.
        closeAllWindows();
        orlixdbus::stopPublishing();
        orlixdbus::setAllowedUid(unsigned(::getuid()));
    }

    // A new window and its number on the bus.
    static MainWindow* newWindow(int* index) {
        // The index is read right after creation. Tests expect it above zero and one higher for
        // each later window, with numbers not reused.
        MainWindow* w = MainWindow::CreateWindow();
        *index = w->dbusObjects()->index();
        return w;
    }

    // A call through an interface made from the object's introspection.
    QDBusMessage call(const QString& path, const QString& iface, const QString& method,
                      const QVariantList& args = {}) {
        // The service name is read on this thread. The lambda captures by reference, which holds
        // because fromOutside joins before returning.
        const QString service = orlixdbus::serviceName();
        return fromOutside([&] {
            // QDBusInterface introspects the remote object when constructed, so a missing object
            // or interface makes it invalid. That case is returned as an error message for
            // refused() to accept.
            QDBusInterface i(service, path, iface, client());
            if (!i.isValid()) return QDBusMessage::createError(i.lastError());
            return i.callWithArgumentList(QDBus::Block, method, args);
        });
    }
    // A raw message, whatever its arguments, as a hostile caller sends it.
    QDBusMessage raw(const QString& path, const QString& iface, const QString& method,
                     const QVariantList& args) {
        // The message is built without introspection, so the arguments go out with whatever types
        // they hold. This lets tests send wrong types, wrong counts or unknown methods. The call
        // waits at most 60 s.
        QDBusMessage m =
            QDBusMessage::createMethodCall(orlixdbus::serviceName(), path, iface, method);
        m.setArguments(args);
        return fromOutside([&] { return client().call(m, QDBus::Block, 60000); });
    }
    QString introspect(const QString& path) {
        // On an error reply arguments() is empty, value(0) is an invalid QVariant, and introspect
        // returns an empty string.
        const QDBusMessage r = raw(path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                   QStringLiteral("Introspect"), {});
        return r.arguments().value(0).toString();
    }
    QStringList childNodes(const QString& path) {
        // depth counts open elements. The root <node> is depth 1 and its direct child <node>s are
        // depth 2, whose name attributes are the child object names. For /Windows with windows 1
        // and 2 published, the result is {"1", "2"}. Deeper nodes are not collected.
        QStringList nodes;
        QXmlStreamReader xml(introspect(path));
        int depth = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement) {
                if (++depth == 2 && xml.name() == QLatin1String("node"))
                    nodes << xml.attributes().value(QLatin1String("name")).toString();
            } else if (xml.isEndElement()) {
                --depth;
            }
        }
        return nodes;
    }
    // Returning an AssertionResult makes a failed check print the D-Bus error name and message.
    static ::testing::AssertionResult replied(const QDBusMessage& m) {
        if (m.type() == QDBusMessage::ReplyMessage) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << m.errorName().toStdString() << ": " << m.errorMessage().toStdString();
    }
    static ::testing::AssertionResult refused(const QDBusMessage& m) {
        if (m.type() == QDBusMessage::ErrorMessage) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the call succeeded";
    }
};

// (in, out) signatures of every method, as other programs rely on them
const std::map<QString, std::pair<QString, QString>> documentSignatures = {
    {"RunPython", {"s", ""}},
    {"Action", {"sa{sv}", ""}},
    {"Add", {"sa{sv}", "s"}},
    {"AddCustom", {"sssa{sv}", ""}},
    {"AddImportPath", {"s", ""}},
    {"CloneWidget", {"ssa{sv}", "s"}},
    {"CreateHistogram", {"sssa{sv}", ""}},
    {"DatasetPlugin", {"sa{sv}a{sv}", ""}},
    {"Export", {"sa{sv}", ""}},
    {"Get", {"s", "v"}},
    {"GetChildren", {"s", "as"}},
    {"GetData1D", {"s", "adadadad"}},
    {"GetData2D", {"s", "iiddddad"}},
    {"GetDataText", {"s", "as"}},
    {"GetDatasets", {"", "as"}},
    {"ImportFile", {"ssa{sv}", ""}},
    {"ImportFile2D", {"sasa{sv}", ""}},
    {"ImportFileCSV", {"sa{sv}", ""}},
    {"ImportFITSFile", {"sssa{sv}", ""}},
    {"ImportFilePlugin", {"ssa{sv}", ""}},
    {"ImportString", {"ssa{sv}", ""}},
    {"Load", {"s", ""}},
    {"Print", {"", ""}},
    {"ReloadData", {"", ""}},
    {"Rename", {"ss", ""}},
    {"Remove", {"s", ""}},
    {"RemoveCustom", {"s", ""}},
    {"ResolveReference", {"s", "s"}},
    {"Save", {"s", ""}},
    {"Set", {"sv", ""}},
    {"SetToReference", {"ss", ""}},
    {"SetData", {"sadadadad", ""}},
    {"SetData2DExpressionXYZ", {"ssssa{sv}", ""}},
    {"SetData2DXYFunc", {"sddddddsa{sv}", ""}},
    {"SetData2D", {"sadiidddd", ""}},
    {"SetDataExpression", {"ssa{sv}", ""}},
    {"SetDataText", {"sas", ""}},
    {"TagDatasets", {"sas", ""}},
    {"To", {"s", ""}},
    {"NodeChildren", {"ss", "as"}},
    {"NodeType", {"s", "s"}},
    {"SettingType", {"s", "s"}},
    {"WidgetType", {"s", "s"}},
};

// method name -> (in, out) signatures of one interface in introspection XML
std::map<QString, std::pair<QString, QString>> methodsOf(const QString& xmltext,
                                                         const QString& iface) {
    // inIface is reset at each <interface> start, so only methods under the named interface are
    // collected. A method's entry is created at its start tag, so a method with no args, such as
    // Print, still appears as ("", "").
    std::map<QString, std::pair<QString, QString>> out;
    QXmlStreamReader xml(xmltext);
    bool inIface = false;
    QString method;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto at = xml.attributes();
            if (xml.name() == QLatin1String("interface"))
                inIface = at.value(QLatin1String("name")) == iface;
            else if (inIface && xml.name() == QLatin1String("method"))
                out[method = at.value(QLatin1String("name")).toString()];
            else if (inIface && xml.name() == QLatin1String("arg")) {
                // Each <arg> type is appended in document order to the method's out string when
                // direction is "out" and to its in string otherwise, since D-Bus method args
                // default to in. For Add, args s, a{sv} in and s out give ("sa{sv}", "s").
                auto& sig = out[method];
                (at.value(QLatin1String("direction")) == QLatin1String("out") ? sig.second
                                                                              : sig.first) +=
                    at.value(QLatin1String("type")).toString();
            }
        }
    }
    // A parse error is recorded as a test failure, but the map built so far is still returned.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

TEST_F(DBus, IntrospectionShowsEveryMethodWithItsSignature) {
    int i = 0;
    MainWindow* w = newWindow(&i);
    ASSERT_GT(i, 0);
    // The whole map is compared, so an added, missing or retyped method, or an argument in another
    // order, fails the test.
    EXPECT_EQ(methodsOf(introspect(docPath(i)), docIface), documentSignatures);
    const std::map<QString, std::pair<QString, QString>> actions = {{"GetActions", {"", "as"}},
                                                                    {"TriggerAction", {"s", ""}}};
    EXPECT_EQ(methodsOf(introspect(actPath(i)), actIface), actions);
}

TEST_F(DBus, WindowsAreNumberedInOrderAndTheirObjectsGoWithThem) {
    int i1 = 0;
    MainWindow* w1 = newWindow(&i1);
    int i2 = 0;
    MainWindow* w2 = newWindow(&i2);
    ASSERT_GT(i1, 0);
    // Windows created one after another get consecutive numbers.
    EXPECT_EQ(i2, i1 + 1);
    // each object drives its own window's document
    ASSERT_TRUE(replied(
        call(docPath(i1), docIface, "SetData",
             {"only1", QVariant::fromValue(QList<double>{1}), QVariant::fromValue(QList<double>{}),
              QVariant::fromValue(QList<double>{}), QVariant::fromValue(QList<double>{})})));
    // The dataset appears only in w1, so each window's Document object drives that window's own
    // document.
    EXPECT_TRUE(hasData(w1, "only1"));
    EXPECT_FALSE(hasData(w2, "only1"));

    // Clears the modification SetData made before the window is closed.
    w1->document()->setModified(false);
    w1->close();
    // Runs pending deferred deletions now, so the closed window's destruction and the removal of
    // its objects happen before the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(childNodes("/Windows").contains(QString::number(i1)));
    // raw is used because it goes to the object path without introspecting first. The error then
    // comes from the object being gone from the bus, not from a failed QDBusInterface.
    EXPECT_TRUE(refused(raw(docPath(i1), docIface, "GetDatasets", {})));
    EXPECT_TRUE(refused(raw(actPath(i1), actIface, "GetActions", {})));
    EXPECT_TRUE(replied(raw(docPath(i2), docIface, "GetDatasets", {})));
    // numbers are not given again
    int i3 = 0;
    MainWindow* w3 = newWindow(&i3);
    // i3 follows i2, not i1: the number freed by closing the first window is not given out again.
    EXPECT_EQ(i3, i2 + 1);
}

TEST_F(DBus, AddReturnsTheNameAndTheWidgetTreeRefusalAsAnError) {
    int i = 0;
    MainWindow* w = newWindow(&i);
    const QDBusMessage r =
        call(docPath(i), docIface, "Add", {"page", QVariantMap{{"name", "extra"}}});
    ASSERT_TRUE(replied(r));
    // With a name keyword Add replies with that name. The new document already holds page1, so
    // "extra" comes second among the root's children.
    EXPECT_EQ(r.arguments().value(0).toString(), "extra");
    EXPECT_EQ(w->interpreter()->interface()->GetChildren("/"), (QStringList{"page1", "extra"}));

    // the same refusal, word for word, as a script gets: a page cannot hold a page
    ASSERT_TRUE(replied(call(docPath(i), docIface, "To", {"/page1"})));
    // A separate interpreter on the same document, with its own cursor moved to /page1, makes the
    // same Add. Its CommandCallError message is the text the bus error must match.
    CommandInterpreter console(w->document());
    console.interface()->To("/page1");
    QString expected;
    try {
        console.call("Add", {"page"});
    } catch (const CommandCallError& e) {
        expected = e.message;
    }
    // Without a console error there would be nothing to compare against, so the test stops here.
    ASSERT_FALSE(expected.isEmpty());
    const QDBusMessage bad = call(docPath(i), docIface, "Add", {"page", QVariantMap{}});
    ASSERT_TRUE(refused(bad));
    EXPECT_EQ(bad.errorMessage(), expected);
    EXPECT_EQ(bad.errorName(), "org.orlix.Error.ValueError");
    // the object's cursor is its own: the console's moves did not touch it
    const QDBusMessage added = call(docPath(i), docIface, "Add", {"graph", QVariantMap{}});
    ASSERT_TRUE(replied(added));
    EXPECT_EQ(call(docPath(i), docIface, "WidgetType",
                   {QString("/page1/" + added.arguments().value(0).toString())})
                  .arguments()
                  .value(0)
                  .toString(),
              "graph");
}

TEST_F(DBus, SetAndGetRoundTrip) {
    int i = 0;
    MainWindow* w = newWindow(&i);
    struct Case {
        const char* path;
        QVariant value;
        Value stored;
    };
    // x/min is set twice, first to 2.5 and then to "Auto", so the last value stays "Auto" for the
    // check after the loop.
    const std::vector<Case> cases = {
        {"/page1/graph1/x/label", QString("Voltage ✓ \"V\""), Value("Voltage ✓ \"V\"")},
        {"/page1/graph1/x/log", true, Value(true)},
        {"/page1/graph1/x/min", 2.5, Value(2.5)},
        {"/page1/graph1/x/min", QString("Auto"), Value("Auto")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // variant() makes the value a "v" argument, matching Set's "sv" signature.
        ASSERT_TRUE(replied(call(docPath(i), docIface, "Set", {c.path, variant(c.value)})));
        EXPECT_EQ(w->interpreter()->interface()->Get(c.path), c.stored);
        const QDBusMessage r = call(docPath(i), docIface, "Get", {c.path});
        ASSERT_TRUE(replied(r));
        // Get's "v" reply comes back as a QDBusVariant inside the QVariant. Unwrapping it and
        // comparing with the value sent checks the type survives too: bool stays bool and 2.5
        // stays a double.
        EXPECT_EQ(qvariant_cast<QDBusVariant>(r.arguments().value(0)).variant(), c.value);
    }
    // a value of the wrong kind is the setting's refusal, and changes nothing
    EXPECT_TRUE(refused(
        call(docPath(i), docIface, "Set", {"/page1/graph1/x/log", variant(QStringList{"a"})})));
    EXPECT_TRUE(refused(call(docPath(i), docIface, "Get", {"/page1/nothing"})));
    // Still "Auto", the last value set in the loop: the refused calls above left the document
    // unchanged.
    EXPECT_EQ(w->interpreter()->interface()->Get("/page1/graph1/x/min"), Value("Auto"));
}

TEST_F(DBus, DataOneAndTwoDimensionsAndText) {
    int i = 0;
    MainWindow* w = newWindow(&i);
    // Wraps a list so it is marshalled as "ad" through the QList<double> metatype.
    const auto list = [](QList<double> l) { return QVariant::fromValue(l); };
    // SetData takes a name and four arrays, where an empty array stands for one not given.
    // GetData1D below returns the four arrays in the same order, each as it was sent.
    ASSERT_TRUE(replied(call(docPath(i), docIface, "SetData",
                             {"plain", list({1, 2, 3}), list({}), list({}), list({})})));
    ASSERT_TRUE(replied(call(docPath(i), docIface, "SetData",
                             {"errs", list({1, 2}), list({}), list({-0.5, -1}), list({0.25, 2})})));
    QDBusMessage r = call(docPath(i), docIface, "GetData1D", {"plain"});
    ASSERT_TRUE(replied(r));
    // Exactly four out arguments, one per "ad" in the adadadad signature.
    ASSERT_EQ(r.arguments().size(), 4);
    EXPECT_EQ(doubles(r.arguments()[0]), (QList<double>{1, 2, 3}));
    for (int k = 1; k < 4; ++k)
        EXPECT_TRUE(doubles(r.arguments()[k]).isEmpty());
    r = call(docPath(i), docIface, "GetData1D", {"errs"});
    ASSERT_TRUE(replied(r));
    EXPECT_EQ(doubles(r.arguments()[0]), (QList<double>{1, 2}));
    EXPECT_TRUE(doubles(r.arguments()[1]).isEmpty());
    EXPECT_EQ(doubles(r.arguments()[2]), (QList<double>{-0.5, -1}));
    EXPECT_EQ(doubles(r.arguments()[3]), (QList<double>{0.25, 2}));

    // nx rows of ny values; GetData2D reports columns first
    ASSERT_TRUE(replied(call(docPath(i), docIface, "SetData2D",
                             {"img", list({0, 1, 2, 3, 4, 5}), 2, 3, 0.0, 3.0, -1.0, 1.0})));
    const Value shape = w->interpreter()->evaluate("GetData('img')[0].shape");
    EXPECT_EQ(shape, Value::tuple({2, 3}));
    r = call(docPath(i), docIface, "GetData2D", {"img"});
    ASSERT_TRUE(replied(r));
    const QVariantList a = r.arguments();
    ASSERT_EQ(a.size(), 7);
    EXPECT_EQ(a[0].toInt(), 3);
    EXPECT_EQ(a[1].toInt(), 2);
    EXPECT_EQ((QList<double>{a[2].toDouble(), a[3].toDouble(), a[4].toDouble(), a[5].toDouble()}),
              (QList<double>{0, 3, -1, 1}));
    EXPECT_EQ(doubles(a[6]), (QList<double>{0, 1, 2, 3, 4, 5}));

    // A non-ASCII entry checks that text round-trips through the D-Bus string encoding.
    ASSERT_TRUE(replied(call(docPath(i), docIface, "SetDataText", {"t", QStringList{"a", "ü"}})));
    r = call(docPath(i), docIface, "GetDataText", {"t"});
    EXPECT_EQ(r.arguments().value(0).toStringList(), (QStringList{"a", "ü"}));
    r = call(docPath(i), docIface, "GetDatasets");
    // The datasets were made in the order plain, errs, img, t, but are listed sorted by name.
    EXPECT_EQ(r.arguments().value(0).toStringList(), (QStringList{"errs", "img", "plain", "t"}));

    // each kind asked for as another is refused, as is an unknown name
    for (const auto& [method, name] :
         std::vector<std::pair<const char*, const char*>>{{"GetData1D", "img"},
                                                          {"GetData2D", "plain"},
                                                          {"GetDataText", "plain"},
                                                          {"GetData1D", "nothing"}}) {
        SCOPED_TRACE(method);
        EXPECT_TRUE(refused(call(docPath(i), docIface, method, {name})));
    }
    // error arrays of the wrong length are the dataset's refusal
    EXPECT_TRUE(refused(call(docPath(i), docIface, "SetData",
                             {"bad", list({1, 2}), list({1}), list({}), list({})})));
    EXPECT_FALSE(hasData(w, "bad"));
}

TEST_F(DBus, ActionsAreListedSortedAndTriggered) {
    int i = 0;
    MainWindow* w = newWindow(&i);
    QDBusMessage r = call(actPath(i), actIface, "GetActions");
    ASSERT_TRUE(replied(r));
    const QStringList keys = r.arguments().value(0).toStringList();
    // The bus list must equal the window's own action keys after sorting, so no action is hidden
    // or added on the bus.
    QStringList sorted = w->oxactions.keys();
    sorted.sort();
    EXPECT_EQ(keys, sorted);
    EXPECT_TRUE(keys.contains("edit.undo"));

    // An Add over the bus is an undoable operation in the window's history, which TriggerAction
    // edit.undo then reverses.
    ASSERT_TRUE(replied(call(docPath(i), docIface, "Add", {"page", QVariantMap{{"name", "p2"}}})));
    ASSERT_TRUE(w->interpreter()->interface()->GetChildren("/").contains("p2"));
    // Brings the edit menu up to date with the operation just made before edit.undo is triggered.
    w->updateEditMenu();
    ASSERT_TRUE(replied(call(actPath(i), actIface, "TriggerAction", {"edit.undo"})));
    EXPECT_FALSE(w->interpreter()->interface()->GetChildren("/").contains("p2"));

    r = call(actPath(i), actIface, "TriggerAction", {"no.such.action"});
    ASSERT_TRUE(refused(r));
    // The refusal names the action that was asked for.
    EXPECT_TRUE(r.errorMessage().contains("no.such.action"));
}

TEST_F(DBus, HostileCallsAreErrorsNeverCrashes) {
    int i = 0;
    MainWindow* w = newWindow(&i);
    const auto list = [](QList<double> l) { return QVariant::fromValue(l); };
    // variants inside variants and lists inside lists, 30 deep
    QVariant deep = 1;
    for (int k = 0; k < 30; ++k)
        deep = variant(deep);
    // Each pass wraps the value in a one-element QVariantList, giving lists of variants nested 30
    // deep around the int 1.
    QVariant nested = 1;
    for (int k = 0; k < 30; ++k)
        nested = QVariantList{nested};

    // more values than any command takes, as one keyword
    QStringList many;
    // The loop runs from 0 to 1000000 inclusive, giving 1000001 entries, one more than a million.
    for (int k = 0; k <= 1000000; ++k)
        many << QStringLiteral("v");
    // Cases whose arguments do not match the method's signature expect InvalidArgs. Cases whose
    // types fit but whose values a command refuses expect a name starting with commandError.
    const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QString commandError = QStringLiteral("org.orlix.Error.");
    struct Case {
        const char* name;
        const char* method;
        QVariantList args;
        QString error;     // the error name, or its start
        // QString::contains with an empty string is true, so a case without text checks the error
        // name alone.
        QString text = {}; // part of the message, if given
    };
    // For the overflow case, 65536 × 65536 = 4294967296, which is beyond a 32-bit int. The
    // negative case asks for -2 rows and -2 columns for four values.
    const std::vector<Case> cases = {
        {"wrong argument type", "Add", {42, QVariantMap{}}, invalidArgs},
        {"missing argument", "Add", {"graph"}, invalidArgs},
        {"extra argument", "GetDatasets", {"x"}, invalidArgs},
        {"text for an array", "SetData", {"x", "1,2", list({}), list({}), list({})}, invalidArgs},
        {"nested variants as a keyword",
         "Add",
         {"graph", QVariantMap{{"deep", deep}}},
         commandError},
        {"nested lists as a keyword",
         "Add",
         {"graph", QVariantMap{{"nested", nested}}},
         commandError},
        {"object path as a keyword",
         "Add",
         {"graph", QVariantMap{{"p", QVariant::fromValue(QDBusObjectPath("/a"))}}},
         commandError},
        {"a million and one values as a keyword",
         "Add",
         {"graph", QVariantMap{{"m", many}}},
         "org.orlix.Error.ValueError",
         "Too many values"},
        {"lists nested 30 deep as a setting value",
         "Set",
         {"/page1/graph1/x/label", variant(nested)},
         commandError},
        {"unknown keyword", "Export", {"x.png", QVariantMap{{"nosuch", 1}}}, commandError},
        {"structure as a value",
         "Set",
         {"/page1/graph1/x/label", variant(QVariant::fromValue(Pair{1, "x"}))},
         commandError},
        {"rows and columns that overflow",
         "SetData2D",
         {"i", list({1, 2, 3, 4}), 65536, 65536, 0.0, 1.0, 0.0, 1.0},
         commandError},
        {"negative rows",
         "SetData2D",
         {"i", list({1, 2, 3, 4}), -2, -2, 0.0, 1.0, 0.0, 1.0},
         commandError},
        {"unknown method", "NoSuchMethod", {}, "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QDBusMessage r = raw(docPath(i), docIface, c.method, c.args);
        ASSERT_TRUE(refused(r));
        // startsWith lets commandError match any org.orlix.Error name, while full names such as
        // InvalidArgs still match exactly.
        EXPECT_TRUE(r.errorName().startsWith(c.error) && r.errorMessage().contains(c.text))
            << r.errorName().toStdString() << ": " << r.errorMessage().toStdString();
    }
    // None of the refused Set calls reached the label, which still holds the new document's empty
    // value.
    EXPECT_EQ(w->interpreter()->interface()->Get("/page1/graph1/x/label"), Value(""));
    // A string list sent where TriggerAction takes one string, so edit.undo is not run.
    EXPECT_TRUE(refused(raw(actPath(i), actIface, "TriggerAction", {QStringList{"edit.undo"}})));

    // large arrays pass both ways; a reply beyond what D-Bus carries is refused
    QList<double> big;
    // One array of a million doubles is 8,000,000 bytes each way; the other three arrays are
    // empty.
    const int n = 1000000;
    big.reserve(n);
    for (int k = 0; k < n; ++k)
        big.append(k);
    ASSERT_TRUE(replied(
        call(docPath(i), docIface, "SetData", {"big", list(big), list({}), list({}), list({})})));
    const QDBusMessage r = call(docPath(i), docIface, "GetData1D", {"big"});
    ASSERT_TRUE(replied(r));
    EXPECT_EQ(doubles(r.arguments()[0]).size(), n);
    // The four 2e6-value arrays are made inside the program by RunPython, so only the reply has to
    // cross the bus: 4 × 2,000,000 × 8 = 64,000,000 bytes of data.
    ASSERT_TRUE(
        replied(call(docPath(i), docIface, "RunPython",
                     {"SetData('huge', arange(2e6), arange(2e6), arange(2e6), arange(2e6))"})));
    const QDBusMessage huge = call(docPath(i), docIface, "GetData1D", {"huge"});
    ASSERT_TRUE(refused(huge));
    EXPECT_EQ(huge.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");
    // and the program still answers
    EXPECT_TRUE(replied(call(docPath(i), docIface, "GetDatasets")));
}

TEST_F(DBus, CallsFromAnotherUserAreRefused) {
    int i = 0;
    MainWindow* w = newWindow(&i);
    // The allowed uid is set to one that is not this process's, so these calls from the same user
    // are refused.
    orlixdbus::setAllowedUid(unsigned(::getuid()) + 1);
    const QDBusMessage r = raw(docPath(i), docIface, "RunPython", {"SetData('x', [1])"});
    ASSERT_TRUE(refused(r));
    EXPECT_EQ(r.errorName(), "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_TRUE(refused(raw(actPath(i), actIface, "GetActions", {})));
    // The refused RunPython left no trace in the document.
    EXPECT_FALSE(hasData(w, "x"));
    // Back to the caller's own uid, so the same call is now answered and takes effect.
    orlixdbus::setAllowedUid(unsigned(::getuid()));
    EXPECT_TRUE(replied(raw(docPath(i), docIface, "RunPython", {"SetData('x', [1])"})));
    EXPECT_TRUE(hasData(w, "x"));
}

TEST_F(DBus, ScriptErrorsAreReturnedAndUntrustedDocumentsStayChecked) {
    int i = 0;
    MainWindow* w = newWindow(&i);
    const QDBusMessage r = call(docPath(i), docIface, "RunPython", {"1/0"});
    ASSERT_TRUE(refused(r));
    // The reply's error message carries the exception name from the Python error.
    EXPECT_TRUE(r.errorMessage().contains("ZeroDivisionError")) << r.errorMessage().toStdString();
    // a document whose script fails part way is an error too, with the backtrace
    const QString bad = QDir(testTempDir()).filePath("dbusbad.orx");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first line succeeds and the second fails. The load is an error naming the bad type, yet
    // the dataset from the first line is kept.
    f.write("SetData('kept', [1])\nAdd('nosuchtype')\n");
    f.close();
    const QDBusMessage load = call(docPath(i), docIface, "Load", {bad});
    ASSERT_TRUE(refused(load));
    EXPECT_TRUE(load.errorMessage().contains("nosuchtype")) << load.errorMessage().toStdString();
    EXPECT_TRUE(hasData(w, "kept"));
    // A path that does not exist is refused as well.
    EXPECT_TRUE(refused(call(docPath(i), docIface, "Load", {QString(bad + ".missing")})));

    // an untrusted document refuses over D-Bus what it refuses from the console
    w->document()->evaluate()->setSecurity(false);
    ASSERT_TRUE(replied(call(
        docPath(i), docIface, "SetData",
        {"x", QVariant::fromValue(QList<double>{1, 2, 3}), QVariant::fromValue(QList<double>{}),
         QVariant::fromValue(QList<double>{}), QVariant::fromValue(QList<double>{})})));
    const QString unsafeExpr = "x*0 + x.sum()";
    ASSERT_TRUE(replied(call(docPath(i), docIface, "SetDataExpression",
                             {"viaBus", unsafeExpr, QVariantMap{{"linked", true}}})));
    // repr() quotes the expression as a Python string literal, so the console gets the same text
    // the bus call sent.
    w->console()->enterLine(QStringLiteral("SetDataExpression('viaConsole', %1, linked=True)")
                                .arg(Value(unsafeExpr).repr()));
    // A refused GetData1D has no arguments, so this yields an empty list rather than failing.
    const auto data = [&](const char* name) {
        return doubles(call(docPath(i), docIface, "GetData1D", {name}).arguments().value(0));
    };
    // The console's dataset is empty outside secure mode, and the bus dataset must match it.
    EXPECT_TRUE(data("viaConsole").isEmpty());
    EXPECT_EQ(data("viaBus"), data("viaConsole"));
    // Evaluating the expressions did not switch the document into secure mode.
    EXPECT_FALSE(w->document()->evaluate()->inSecureMode());
    // trusted, the same expression runs
    w->document()->evaluate()->setSecurity(true);
    // With x = 1, 2, 3, x.sum() is 6 and x*0 is 0, 0, 0, so the sum is 6 for each element.
    EXPECT_EQ(data("viaBus"), (QList<double>{6, 6, 6}));
}

// ------------------------------------------------------------ the program

QProcessEnvironment programEnvironment(const QString& busAddress) {
    // A home directory under the test temp dir keeps the child's settings and runtime files apart
    // from the user's own.
    const QString home = QDir(testTempDir()).filePath(QStringLiteral("dbushome"));
    // the tutorial offer, a modal question, is answered already
    QDir().mkpath(home + QStringLiteral("/orlix.org"));
    QFile prefs(home + QStringLiteral("/orlix.org/orlix.conf"));
    EXPECT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write("[General]\nask_tutorial=True\n");
    prefs.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child program show windows with no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORLIX_RESOURCE_DIR"), QStringLiteral(ORLIX_RESOURCE_DIR_FOR_TESTS));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    // The child looks up its session bus from this variable, so it joins the private daemon or,
    // given a bad address, none.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return env;
}

// f is closed by its destructor on return, which flushes the text before the caller hands the path
// to another process.
QString writeDocument(const QString& name, const QByteArray& text) {
    const QString path = QDir(testTempDir()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

TEST(DBusProgram, WithoutABusItSaysSoOnceAndCarriesOn) {
    const QString doc = writeDocument("nobus.orx", "Add('page')\nTo('page1')\nAdd('graph')\n");
    const QString out = QDir(testTempDir()).filePath(QStringLiteral("nobus.png"));
    QProcess p;
    // The socket path cannot exist, so the child's bus connection fails.
    p.setProcessEnvironment(programEnvironment(QStringLiteral("unix:path=/nonexistent/bus")));
    p.start(QStringLiteral(ORLIX_BINARY), {"--export", out, doc});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    // Exactly one occurrence: the connection failure is reported once, and --export still writes
    // the image and exits with code 0.
    EXPECT_EQ(err.count("Exception when connecting to DBus\n"), 1) << err.toStdString();
    EXPECT_TRUE(QFile::exists(out));
}

TEST(DBusProgram, EachStartupWindowIsPublishedUnderTheProcessName) {
    PrivateBus& bus = PrivateBus::instance();
    ASSERT_TRUE(bus.ok()) << bus.error.toStdString();
    const QString a = writeDocument("first.orx", "SetData('a', [1, 2])\n");
    const QString b = writeDocument("second.orx", "SetData('b', [3])\n");
    QProcess p;
    p.setProcessEnvironment(programEnvironment(bus.address));
    p.start(QStringLiteral(ORLIX_BINARY), {a, b});
    // waitForStarted makes processId() valid. The bus name is built from it, so a child with pid
    // 4242 would be "org.orlix.pid4242".
    ASSERT_TRUE(p.waitForStarted(10000));
    const QString name = QStringLiteral("org.orlix.pid%1").arg(p.processId());

    QDBusConnection c =
        QDBusConnection::connectToBus(bus.address, QStringLiteral("orlix-test-program"));
    ASSERT_TRUE(c.isConnected());
    // Any error reply, including one for a name not yet owned or a window not yet published, gives
    // an empty list. That lets the same helper serve as the readiness probe below.
    const auto datasets = [&](int i) {
        QDBusMessage m = QDBusMessage::createMethodCall(name, docPath(i), docIface, "GetDatasets");
        const QDBusMessage r = c.call(m, QDBus::Block, 20000);
        return r.type() == QDBusMessage::ReplyMessage ? r.arguments().value(0).toStringList()
                                                      : QStringList();
    };
    // the windows come up after the start-up work: wait for the second
    EXPECT_TRUE(waitFor([&] { return !datasets(2).isEmpty(); }, 60000));
    EXPECT_EQ(datasets(1), QStringList{"a"});
    EXPECT_EQ(datasets(2), QStringList{"b"});

    // closing the windows over the bus ends the program
    for (int i : {1, 2})
        c.call(QDBusMessage::createMethodCall(name, actPath(i), actIface, "TriggerAction")
                   << QStringLiteral("file.close"),
               QDBus::Block, 20000);
    EXPECT_TRUE(p.waitForFinished(30000)) << p.readAllStandardError().toStdString();
    // Kills a child still running after the wait, so none outlives the test.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    // gtest streams the message at the previous EXPECT only on failure. After a pass, the stderr
    // buffer still holds everything the child wrote.
    EXPECT_FALSE(QString::fromLocal8Bit(p.readAllStandardError()).contains("DBus"));
    QDBusConnection::disconnectFromBus(QStringLiteral("orlix-test-program"));
}

} // namespace
