/*
 * Publishes each main window's document and actions on the D-Bus session bus and converts values
 * between D-Bus and the command layer. `setUpSessionBus` or `publishOn` stores the connection in
 * the shared `BusState`, and each `DBusWindowObjects` then registers two virtual objects built
 * from method tables. A call passes through `BusObject::handleMessage`, which looks up the method,
 * and then `serve`, which checks thread, caller's user, signature and busy state before running
 * the method's lambda. Incoming arguments go through `ValueReader` to the `CommandInterpreter`;
 * results go back through `toBus`. A thrown `BusError` or other exception becomes the error reply.
 */
#include "windows/dbusinterface.h"

#include "datasets/dataset1d.h"
#include "datasets/dataset2d.h"
#include "datasets/datasettext.h"
#include "document/document.h"
#include "scripting/commandinterface.h"
#include "scripting/commandinterpreter.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

#include <unistd.h>

namespace {

// Each window publishes one object with this interface at `/Windows/<n>/Document`; the actions
// interface is served at `/Windows/<n>/Actions`.
const QString documentInterface = QStringLiteral("org.orlix.document");
const QString actionsInterface = QStringLiteral("org.orlix.actions");

// D-Bus allows containers 32 deep of each kind; anything deeper than this
// is hostile. Values given as keywords are few: a million items is far
// beyond any command and keeps a hostile message from growing into
// gigabytes of converted values.
constexpr int maxDepth = 64;
// `ValueReader` counts a byte array as one item per 64 bytes, so 64 million bytes also reach this
// limit.
constexpr std::size_t maxKeywordItems = 1000000;
// libdbus refuses arrays over 64 MiB and messages over 128 MiB; a reply
// that would break those limits is refused before it is built.
constexpr qint64 maxReplyBytes = 60LL * 1024 * 1024;

// The state shared by every window's objects. It is reached only through `bus()` and is used only
// on the main thread, because `refusalOf` turns away calls from any other thread.
struct BusState {
    std::unique_ptr<QDBusConnection> connection;
    // Defaults to the user running this process; `callerAllowed` compares each sender's user
    // against this value.
    unsigned allowedUid = unsigned(::getuid());
    // Counts windows published so far; it only grows, so a closed window's index is never handed
    // out again.
    int windowsMade = 0;
    // calls being served: a call arriving from a nested event loop of
    // another is refused
    int depth = 0;
    // sender's unique name -> Unix user; unique names are never reused
    QHash<QString, unsigned> senderUids;
};

BusState& bus() {
    // never destroyed: connections must not be torn down after the
    // application object has gone
    static BusState* state = new BusState;
    return *state;
}

// An error returned to the caller: a D-Bus error name and its text.
struct BusError {
    // A D-Bus error name such as `org.orlix.Error.KeyError`, passed unchanged to
    // `createErrorReply`.
    QString name;
    QString message;
};

// Thrown anywhere inside a method's `run`; `serve` catches it and sends the name and text as the
// error reply, so the method produces no output.
[[noreturn]] void refuse(const QString& message) {
    throw BusError{QStringLiteral("org.orlix.Error.ValueError"), message};
}

// --------------------------------------------------------------- values in

class ValueReader {
public:
    // Converts one unmarshalled D-Bus value into a command `Value`, recursing through variants and
    // containers. `depth` grows by one at each level and is checked by `enter`; items are added to
    // one shared count for the whole argument.
    Value fromVariant(const QVariant& v, int depth) {
        enter(depth);
        const int t = v.userType();
        // A D-Bus `v` arrives wrapped; it is unwrapped and read one level deeper.
        if (t == qMetaTypeId<QDBusVariant>())
            return fromVariant(qvariant_cast<QDBusVariant>(v).variant(), depth + 1);
        // Containers (arrays, structures, maps) come as a `QDBusArgument` and are walked by
        // `fromArgument`.
        if (t == qMetaTypeId<QDBusArgument>())
            return fromArgument(qvariant_cast<QDBusArgument>(v), depth + 1);
        switch (t) {
        case QMetaType::Bool:
            return Value(v.toBool());
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            // Every signed or smaller unsigned integer type fits in 64 bits, so each becomes an
            // `Int` value.
            return Value(v.toLongLong());
        case QMetaType::ULongLong: {
            const qulonglong u = v.toULongLong();
            // A `t` above 2^63−1 cannot be stored as `qint64`: 9223372036854775808 is refused,
            // while 9223372036854775807 passes.
            if (u > qulonglong(std::numeric_limits<qint64>::max()))
                refuse(QStringLiteral("Integer %1 is too large").arg(u));
            return Value(qint64(u));
        }
        case QMetaType::Double:
            return Value(v.toDouble());
        case QMetaType::QString:
            return Value(v.toString());
        case QMetaType::QByteArray:
            // Bytes add to the item count at one item per 64 bytes, so a 640-byte array counts 10.
            count(std::size_t(v.toByteArray().size()) / 64);
            return Value(v.toByteArray());
        case QMetaType::QStringList: {
            const QStringList l = v.toStringList();
            // A string list counts one item per string before it is copied into a `Value`.
            count(std::size_t(l.size()));
            return Value::strings(l);
        }
        default:
            break;
        }
        // This is reached from the `default` branch, for example a D-Bus object path or signature.
        refuse(QStringLiteral("Values of D-Bus type '%1' cannot be passed to a command")
                   .arg(QString::fromLatin1(v.typeName())));
    }

    // Walks a container argument by its current type: arrays become lists, structures become
    // tuples, maps become dicts. Each element counts as one item and is read one level deeper.
    Value fromArgument(const QDBusArgument& a, int depth) {
        enter(depth);
        switch (a.currentType()) {
        case QDBusArgument::BasicType:
        case QDBusArgument::VariantType:
            // A basic value or variant inside a container is read through `asVariant` and
            // converted by `fromVariant`.
            return fromVariant(a.asVariant(), depth + 1);
        case QDBusArgument::ArrayType: {
            ValueList items;
            a.beginArray();
            while (!a.atEnd()) {
                count(1);
                items.push_back(fromArgument(a, depth + 1));
            }
            a.endArray();
            return Value::list(std::move(items));
        }
        case QDBusArgument::StructureType: {
            ValueList items;
            a.beginStructure();
            while (!a.atEnd()) {
                count(1);
                items.push_back(fromArgument(a, depth + 1));
            }
            a.endStructure();
            return Value::tuple(std::move(items));
        }
        // Keys are converted like any other value, so a dict may have non-text keys. Each entry
        // counts once, whatever its key and value hold.
        case QDBusArgument::MapType: {
            ValueDict items;
            a.beginMap();
            while (!a.atEnd()) {
                count(1);
                a.beginMapEntry();
                Value key = fromArgument(a, depth + 1);
                Value val = fromArgument(a, depth + 1);
                a.endMapEntry();
                items.emplace_back(std::move(key), std::move(val));
            }
            a.endMap();
            return Value::dict(std::move(items));
        }
        // Map entries are only read inside the `MapType` branch, so one met here stands alone and
        // is refused.
        case QDBusArgument::MapEntryType:
        case QDBusArgument::UnknownType:
            break;
        }
        refuse(QStringLiteral("A value of an unknown D-Bus type cannot be passed to a command"));
    }

private:
    // Refuses values nested past `maxDepth`. The counter rises by one per variant or container
    // level, so an `a{sv}` with nested variants uses several levels per D-Bus level.
    static void enter(int depth) {
        if (depth > maxDepth) refuse(QStringLiteral("Values are nested too deeply"));
    }
    // Adds to a total kept for this reader's lifetime. `Call` makes a fresh reader for each
    // argument, so the limit applies per argument.
    void count(std::size_t n) {
        items_ += n;
        if (items_ > maxKeywordItems) refuse(QStringLiteral("Too many values in the arguments"));
    }
    std::size_t items_ = 0;
};

// ------------------------------------------------------------- values out

QVariant toBus(const Value& v, int depth = 0) {
    // Converts a command result into a `QVariant` that QtDBus can marshal. It refuses `None`,
    // non-text dict keys and nesting deeper than `maxDepth`.
    if (depth > maxDepth) refuse(QStringLiteral("The value is nested too deeply for D-Bus"));
    switch (v.type()) {
    case Value::Type::None:
        refuse(QStringLiteral("The value None has no D-Bus form"));
    case Value::Type::Bool:
        return QVariant(v.toBool());
    case Value::Type::Int:
        // Ints are sent as 64-bit `x`, whatever their size.
        return QVariant(qlonglong(v.toInt()));
    case Value::Type::Float:
        return QVariant(v.toDouble());
    case Value::Type::Str:
        return QVariant(v.toStr());
    case Value::Type::Bytes:
        return QVariant(v.toBytes());
    case Value::Type::Tuple:
    case Value::Type::List:
    case Value::Type::Set: {
        const ValueList& items = v.items();
        // True only for a non-empty sequence in which every element matches. An empty list
        // therefore falls through to an empty `QVariantList`.
        const auto all = [&](auto pred) {
            return !items.empty() && std::all_of(items.begin(), items.end(), pred);
        };
        // A sequence of all strings is sent as `as`; for example `("a", "b")` gives
        // `QStringList{"a", "b"}`.
        if (all([](const Value& x) { return x.isStr(); })) return QVariant(v.toStringList());
        // A sequence of all floats is sent as `ad`, which needs the `QList<double>` meta type
        // registered in `publishOn`. A list of ints does not match and goes out as `av` below.
        if (all([](const Value& x) { return x.isFloat(); })) {
            QList<double> l;
            l.reserve(int(items.size()));
            for (const Value& x : items)
                l.append(x.toDouble());
            return QVariant::fromValue(l);
        }
        // A mixed or non-text sequence becomes `av`, each element converted one level deeper.
        QVariantList l;
        for (const Value& x : items)
            l.append(toBus(x, depth + 1));
        return l;
    }
    case Value::Type::Dict: {
        // Dicts become `a{sv}`; a non-text key refuses the whole value, even when other keys are
        // text.
        QVariantMap m;
        for (const auto& [key, val] : v.dictItems()) {
            if (!key.isStr())
                refuse(QStringLiteral("Only dictionaries with text keys can be sent over D-Bus"));
            m.insert(key.toStr(), toBus(val, depth + 1));
        }
        return m;
    }
    }
    refuse(QStringLiteral("The value has no D-Bus form"));
}

// A generous estimate of the marshalled size of a reply argument.
qint64 busSize(const QVariant& v) {
    const int t = v.userType();
    // Checked before the switch because `QList<double>` has a user type id, not a built-in
    // `QMetaType` value.
    if (t == qMetaTypeId<QList<double>>()) return 8 + 8 * qint64(v.value<QList<double>>().size());
    if (t == qMetaTypeId<QDBusVariant>()) return 8 + busSize(v.value<QDBusVariant>().variant());
    switch (t) {
    case QMetaType::QString:
        return 8 + 3 * qint64(v.toString().size());
    case QMetaType::QByteArray:
        return 8 + qint64(v.toByteArray().size());
    case QMetaType::QStringList: {
        qint64 n = 8;
        for (const QString& s : v.toStringList())
            n += 8 + 3 * qint64(s.size());
        return n;
    }
    case QMetaType::QVariantList: {
        qint64 n = 8;
        for (const QVariant& x : v.toList())
            n += 8 + busSize(x);
        return n;
    }
    case QMetaType::QVariantMap: {
        qint64 n = 8;
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            n += 16 + 3 * qint64(it.key().size()) + busSize(it.value());
        return n;
    }
    default:
        // Numbers, bools and any other type are counted as 8 bytes.
        return 8;
    }
}

// Copies a dataset column into the list type that is sent as `ad`. An empty column gives an empty
// list.
QList<double> doubleList(const Column& c) {
    QList<double> l;
    l.reserve(int(c.size()));
    for (double x : c)
        l.append(x);
    return l;
}

// ---------------------------------------------------------------- methods

// The arguments of one call, already checked against the signature.
struct Call {
    // Refers to the message's argument list, which `serve` keeps alive for the whole call. The
    // accessors convert by index without checking, relying on the exact signature match done in
    // `refusalOf`.
    const QVariantList& args;
    // runs once the reply is on its way (actions may open modal dialogs)
    std::function<void()> afterReply;

    QString str(int i) const { return args.at(i).toString(); }
    int integer(int i) const { return args.at(i).toInt(); }
    double number(int i) const { return args.at(i).toDouble(); }
    QStringList strings(int i) const { return args.at(i).toStringList(); }
    // A fresh `ValueReader` for each argument, so the item limit is counted per argument.
    Value variant(int i) const { return ValueReader().fromVariant(args.at(i), 0); }
    // A value that converts to something other than a dict yields no keywords rather than an
    // error.
    ValueDict keywords(int i) const {
        const Value d = ValueReader().fromVariant(args.at(i), 0);
        return d.isDict() ? d.dictItems() : ValueDict();
    }
    // Reads an `ad` argument element by element from its `QDBusArgument`. An empty array gives an
    // empty vector, which `optionalArray` treats as no array.
    std::vector<double> doubles(int i) const {
        const auto a = qvariant_cast<QDBusArgument>(args.at(i));
        std::vector<double> out;
        a.beginArray();
        while (!a.atEnd()) {
            double x = 0;
            a >> x;
            out.push_back(x);
        }
        a.endArray();
        return out;
    }
};

// One row of a method table. `in` gives both the required D-Bus signature and the introspection
// args, and `run` returns the reply's arguments in the order of `out`.
struct Method {
    QString name;
    // "type name" pairs separated by commas, as "s widgettype, a{sv} keywords"
    QString in, out;
    std::function<QVariantList(Call&)> run;
};

struct Arg {
    QString type, name;
};

// Splits a spec such as "s widgettype, a{sv} keywords" into {s, widgettype} and {a{sv}, keywords}.
// An empty spec gives no args.
QList<Arg> parseArgs(const QString& spec) {
    QList<Arg> args;
    for (const QString& part : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Type and name are split at a single space. A type must therefore contain no spaces, and
        // a missing name becomes an empty string.
        const QStringList tn = part.trimmed().split(QLatin1Char(' '));
        args.append({tn.value(0), tn.value(1)});
    }
    return args;
}

// Concatenates the types, so "s widgettype, a{sv} keywords" gives "sa{sv}"; an empty spec gives
// "", which matches a call with no arguments.
QString signatureOf(const QString& spec) {
    QString sig;
    for (const Arg& a : parseArgs(spec))
        sig += a.type;
    return sig;
}

// A D-Bus error name from the type of an exception raised by a command.
QString errorName(const QString& type) {
    // Any type that is not a plain identifier falls back to `Error`: "KeyError" gives
    // `org.orlix.Error.KeyError`, but "a.b" gives `org.orlix.Error.Error`.
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return QStringLiteral("org.orlix.Error.") +
           (ident.match(type).hasMatch() ? type : QStringLiteral("Error"));
}

// One published object: an interface given by a table of methods. Every
// call is checked (caller's user, exact signature) before its method runs.
class BusObject : public QDBusVirtualObject {
public:
    // Signatures are worked out once here, so each call compares strings only. If two methods
    // shared a name, the later entry's signature would be used, while `find` returns the earlier
    // method.
    BusObject(QString interface, std::vector<Method> methods)
        : interface_(std::move(interface)), methods_(std::move(methods)) {
        for (Method& m : methods_) {
            signatures_.insert(m.name, signatureOf(m.in));
        }
    }

    // Produces only this interface's XML fragment; QtDBus wraps it with the standard interfaces.
    QString introspect(const QString&) const override {
        QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(interface_);
        for (const Method& m : methods_) {
            xml += QStringLiteral("    <method name=\"%1\">\n").arg(m.name);
            for (const Arg& a : parseArgs(m.in))
                xml += QStringLiteral("      <arg direction=\"in\" type=\"%1\" name=\"%2\"/>\n")
                           .arg(a.type, a.name);
            for (const Arg& a : parseArgs(m.out))
                xml += QStringLiteral("      <arg direction=\"out\" type=\"%1\" name=\"%2\"/>\n")
                           .arg(a.type, a.name);
            xml += QStringLiteral("    </method>\n");
        }
        xml += QStringLiteral("  </interface>\n");
        return xml;
    }

    // Returning false lets QtDBus answer the message itself; returning true means this object has
    // replied, or had no reply to send.
    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& conn) override {
        if (msg.type() != QDBusMessage::MethodCallMessage) return false;
        // A call that names no interface is accepted, and its member is looked up here.
        if (!msg.interface().isEmpty() && msg.interface() != interface_) return false;
        const Method* method = find(msg.member());
        if (!method) {
            // without an interface the standard ones may still answer
            if (msg.interface().isEmpty()) return false;
            reply(conn, msg,
                  msg.createErrorReply(QDBusError::UnknownMethod,
                                       QStringLiteral("No method '%1' in interface '%2'")
                                           .arg(msg.member(), interface_)));
            return true;
        }
        serve(*method, msg, conn);
        return true;
    }

private:
    // A linear search by name; the first match wins.
    const Method* find(const QString& name) const {
        for (const Method& m : methods_)
            if (m.name == name) return &m;
        return nullptr;
    }

    // Sends nothing when the caller asked for no reply.
    static void reply(const QDBusConnection& conn, const QDBusMessage& msg,
                      const QDBusMessage& answer) {
        if (msg.isReplyRequired()) conn.send(answer);
    }

    // Looks up the sender's Unix user on the bus, caching the result. When the cache grows past
    // 1024 senders it is emptied, which costs only a fresh lookup.
    static bool callerAllowed(const QDBusMessage& msg, const QDBusConnection& conn) {
        BusState& s = bus();
        const QString sender = msg.service();
        if (sender.isEmpty()) return false;
        auto it = s.senderUids.constFind(sender);
        if (it == s.senderUids.constEnd()) {
            QDBusConnectionInterface* iface = conn.interface();
            if (!iface) return false;
            const QDBusReply<uint> uid = iface->serviceUid(sender);
            // A failed lookup, for example a sender that has already left the bus, counts as not
            // allowed.
            if (!uid.isValid()) return false;
            if (s.senderUids.size() > 1024) s.senderUids.clear();
            it = s.senderUids.insert(sender, uid.value());
        }
        return it.value() == s.allowedUid;
    }

    // Runs the method and answers the call.
    void serve(const Method& method, const QDBusMessage& msg, const QDBusConnection& conn) {
        // `refusalOf` has already sent the error reply, so there is nothing left to do.
        const QString refusal = refusalOf(method, msg, conn);
        if (!refusal.isEmpty()) return;

        // counted while the method and what follows its reply run: a call
        // that arrives from a nested event loop of theirs is refused
        struct Serving {
            Serving() { ++bus().depth; }
            ~Serving() { --bus().depth; }
            Serving(const Serving&) = delete;
            Serving& operator=(const Serving&) = delete;
        } serving;

        // Copied into a local so that `Call::args` has a live list to refer to for the rest of
        // this call.
        const QVariantList args = msg.arguments();
        Call call{args, {}};
        QDBusMessage answer;
        try {
            const QVariantList out = method.run(call);
            qint64 size = 0;
            for (const QVariant& v : out)
                size += busSize(v);
            // About 60 MiB is 62,914,560 bytes. A reply estimated above that is replaced by a
            // `LimitsExceeded` error, and the method's output is dropped.
            if (size > maxReplyBytes)
                answer = msg.createErrorReply(
                    QDBusError::LimitsExceeded,
                    QStringLiteral("The reply of %1 (about %2 MiB) is too large for D-Bus")
                        .arg(method.name)
                        .arg(size / (1024 * 1024)));
            else
                answer = msg.createReply(out);
        } catch (const BusError& e) {
            answer = msg.createErrorReply(e.name, e.message);
        } catch (const CommandCallError& e) {
            // A command's exception type becomes the error name through `errorName`, for example
            // `org.orlix.Error.KeyError`.
            answer = msg.createErrorReply(errorName(e.type), e.message);
        } catch (const std::exception& e) {
            // Other standard exceptions, such as a failed `std::get`, are reported as `ValueError`
            // with their `what()` text.
            answer = msg.createErrorReply(errorName(QStringLiteral("ValueError")),
                                          QString::fromUtf8(e.what()));
        } catch (...) {
            answer = msg.createErrorReply(QDBusError::Failed,
                                          QStringLiteral("%1 failed").arg(method.name));
        }
        reply(conn, msg, answer);
        // `afterReply` runs only after a successful reply has been sent, and still inside
        // `serving`. Any call that arrives from an event loop it starts, such as a modal dialog's,
        // is therefore refused as busy.
        if (call.afterReply && answer.type() != QDBusMessage::ErrorMessage) call.afterReply();
    }

    // Why the call may not run (and the error reply sent), or nothing.
    QString refusalOf(const Method& method, const QDBusMessage& msg, const QDBusConnection& conn) {
        // Sends the error reply and returns its text, so the caller sees a non-empty refusal.
        const auto refused = [&](const QString& name, const QString& text) {
            reply(conn, msg, msg.createErrorReply(name, text));
            return text;
        };
        // The checks run in order: thread, then caller's user, then signature, then busy. The
        // first that fails decides the error name.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            return refused(QDBusError::errorString(QDBusError::Failed),
                           QStringLiteral("Calls must arrive on the main thread"));
        if (!callerAllowed(msg, conn))
            return refused(QDBusError::errorString(QDBusError::AccessDenied),
                           QStringLiteral("Only the user running Orlix may call its methods"));
        const QString expected = signatures_.value(method.name);
        // The signature must match exactly: "sa{sv}" is required for `Add`, and a call giving only
        // "s" is refused.
        if (msg.signature() != expected)
            return refused(QDBusError::errorString(QDBusError::InvalidArgs),
                           QStringLiteral("%1 takes arguments of D-Bus type '%2', not '%3'")
                               .arg(method.name, expected, msg.signature()));
        // `depth` is still 0 for a first call, because `serving` is only made after this check.
        if (bus().depth > 0 || QApplication::activeModalWidget())
            return refused(QStringLiteral("org.orlix.Error.Busy"),
                           QStringLiteral("Orlix is busy: another call or a dialog is waiting"));
        return {};
    }

    QString interface_;
    std::vector<Method> methods_;
    QHash<QString, QString> signatures_;
};

// The command side of a window's document object: its own interpreter, made
// on the first call so that a window costs nothing until it is driven.
struct DocumentTarget {
    // Set by the window even when nothing is published. The interpreter works on this document.
    Document* document;
    std::unique_ptr<CommandInterpreter> interpreter;

    // Makes the interpreter on first use and keeps it for later calls, so interpreter state
    // carries over between calls.
    CommandInterpreter& interp() {
        if (!interpreter) interpreter = std::make_unique<CommandInterpreter>(document);
        return *interpreter;
    }
    CommandInterface& ci() { return *interp().interface(); }

    // Calls a command by name through the interpreter; its exceptions reach `serve`'s handlers.
    Value call(const QString& name, const ValueList& args, const ValueDict& kwargs = {}) {
        return interp().call(name, args, kwargs);
    }

    // A missing dataset is reported as a `KeyError` error reply rather than through `refuse`.
    std::shared_ptr<DatasetBase> dataset(const QString& name) {
        auto ds = document->findData(name);
        if (!ds)
            throw BusError{errorName(QStringLiteral("KeyError")),
                           QStringLiteral("No dataset named '%1'").arg(name)};
        return ds;
    }

    // Errors of a script are written as backtraces; over D-Bus the
    // backtrace is the error reply.
    void runScript(const std::function<bool(CommandInterpreter&)>& run) {
        CommandInterpreter& ip = interp();
        QString errors;
        // Script errors are collected into `errors` for the duration of `run`. The handler
        // captures a local by reference, so it is cleared again on every path out of this method.
        ip.setError([&errors](const QString& t) { errors += t; });
        bool ok = false;
        try {
            ok = run(ip);
        } catch (...) {
            ip.setError({});
            throw;
        }
        ip.setError({});
        // A failed script turns all collected error text into the error reply; when `errors` is
        // empty the reply has an empty message.
        if (!ok) throw BusError{errorName(QStringLiteral("Error")), errors};
        // A successful script that still wrote errors has them printed to standard error, because
        // the reply carries no text.
        if (!errors.isEmpty()) std::fprintf(stderr, "%s", qPrintable(errors));
    }
};

// An empty vector stands for an absent error array in `SetData`.
NDArray optionalArray(std::vector<double>&& v) {
    return v.empty() ? NDArray() : NDArray(std::move(v));
}

// The HDU of ImportFITSFile: a number where the text is one, else a name.
Value hduValue(const QString& text) {
    // "3" gives the number 3; "-1" and "PRIMARY" stay text, because only numbers of zero or more
    // are turned into numbers.
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= 0 ? Value(n) : Value(text);
}

// The document interface's methods, each bound to `t`, which must outlive the table. The window's
// `Private` owns both the target and the objects built from this table.
std::vector<Method> documentMethods(DocumentTarget* t) {
    // Wraps a method that replies with no arguments.
    const auto none = [](auto&& f) {
        return [f](Call& c) -> QVariantList {
            f(c);
            return {};
        };
    };
    // Wraps a method whose command result is replied as one string, taken from the result's
    // `str()`.
    const auto text = [](auto&& f) {
        return [f](Call& c) -> QVariantList { return {QVariant(f(c).str())}; };
    };
    // Wraps a method whose command result is replied as `as`.
    const auto texts = [](auto&& f) {
        return [f](Call& c) -> QVariantList { return {QVariant(f(c).toStringList())}; };
    };
    // Most command methods end with this argument, an `a{sv}` whose entries become the command's
    // keyword arguments.
    const QString kw = QStringLiteral("a{sv} keywords");
    return {
        {"RunPython", "s command", "", none([t](Call& c) {
             t->runScript([&](CommandInterpreter& ip) { return ip.run(c.str(0)); });
         })},
        {"Action", "s action, " + kw, "",
         none([t](Call& c) { t->call("Action", {c.str(0)}, c.keywords(1)); })},
        {"Add", "s widgettype, " + kw, "s name",
         text([t](Call& c) { return t->call("Add", {c.str(0)}, c.keywords(1)); })},
        {"AddCustom", "s kind, s name, s value, " + kw, "", none([t](Call& c) {
             t->call("AddCustom", {c.str(0), c.str(1), c.str(2)}, c.keywords(3));
         })},
        {"AddImportPath", "s directory", "",
         none([t](Call& c) { t->call("AddImportPath", {c.str(0)}); })},
        {"CloneWidget", "s widget, s newparent, " + kw, "s path", text([t](Call& c) {
             return t->call("CloneWidget", {c.str(0), c.str(1)}, c.keywords(2));
         })},
        {"CreateHistogram", "s inexpr, s outbinsds, s outvalsds, " + kw, "", none([t](Call& c) {
             t->call("CreateHistogram", {c.str(0), c.str(1), c.str(2)}, c.keywords(3));
         })},
        {"DatasetPlugin", "s plugin, a{sv} fields, a{sv} renames", "", none([t](Call& c) {
             t->call("DatasetPlugin",
                     {c.str(0), Value::dict(c.keywords(1)), Value::dict(c.keywords(2))});
         })},
        {"Export", "s filename, " + kw, "",
         none([t](Call& c) { t->call("Export", {c.str(0)}, c.keywords(1)); })},
        {"Get", "s path", "v value",
         [t](Call& c) -> QVariantList {
             // The result is wrapped in a `QDBusVariant` so that the single `v` out argument can
             // carry any type `toBus` produces.
             return {QVariant::fromValue(QDBusVariant(toBus(t->call("Get", {c.str(0)}))))};
         }},
        {"GetChildren", "s where", "as names",
         texts([t](Call& c) { return t->call("GetChildren", {c.str(0)}); })},
        {"GetData1D", "s name", "ad data, ad serr, ad nerr, ad perr",
         [t](Call& c) -> QVariantList {
             const auto ds = t->dataset(c.str(0));
             // A dataset of the wrong kind is refused by name rather than converted.
             const auto* d = dynamic_cast<const Dataset1DBase*>(ds.get());
             if (!d) refuse(QStringLiteral("Dataset '%1' is not one-dimensional").arg(c.str(0)));
             return {QVariant::fromValue(doubleList(d->data())),
                     QVariant::fromValue(doubleList(d->serr())),
                     QVariant::fromValue(doubleList(d->nerr())),
                     QVariant::fromValue(doubleList(d->perr()))};
         }},
        {"GetData2D", "s name", "i columns, i rows, d xmin, d xmax, d ymin, d ymax, ad values",
         [t](Call& c) -> QVariantList {
             const auto ds = t->dataset(c.str(0));
             const auto* d = dynamic_cast<const Dataset2DBase*>(ds.get());
             if (!d) refuse(QStringLiteral("Dataset '%1' is not two-dimensional").arg(c.str(0)));
             const NDArray data = d->data();
             // Sizes are sent as `i`, so any dimension above `INT_MAX` is refused instead of being
             // truncated.
             if (data.cols() > std::size_t(std::numeric_limits<int>::max()) ||
                 data.rows() > std::size_t(std::numeric_limits<int>::max()))
                 refuse(QStringLiteral("Dataset '%1' is too large").arg(c.str(0)));
             const auto [xr, yr] = d->getDataRanges();
             return {int(data.cols()),
                     int(data.rows()),
                     xr.first,
                     xr.second,
                     yr.first,
                     yr.second,
                     QVariant::fromValue(doubleList(data.values()))};
         }},
        {"GetDataText", "s name", "as data",
         [t](Call& c) -> QVariantList {
             const auto ds = t->dataset(c.str(0));
             const auto* d = dynamic_cast<const DatasetText*>(ds.get());
             if (!d) refuse(QStringLiteral("Dataset '%1' is not a text dataset").arg(c.str(0)));
             // `std::get` throws if the column holds another type. That exception reaches `serve`
             // as a `std::exception` and becomes a `ValueError` reply.
             return {QVariant(std::get<QStringList>(d->columnValues(QStringLiteral("data"))))};
         }},
        {"GetDatasets", "", "as names", texts([t](Call&) { return t->call("GetDatasets", {}); })},
        {"ImportFile", "s filename, s descriptor, " + kw, "", none([t](Call& c) {
             t->call("ImportFile", {c.str(0), c.str(1)}, c.keywords(2));
         })},
        {"ImportFile2D", "s filename, as datasetnames, " + kw, "", none([t](Call& c) {
             t->call("ImportFile2D", {c.str(0), Value::strings(c.strings(1))}, c.keywords(2));
         })},
        {"ImportFileCSV", "s filename, " + kw, "",
         none([t](Call& c) { t->call("ImportFileCSV", {c.str(0)}, c.keywords(1)); })},
        {"ImportFITSFile", "s dsname, s filename, s hdu, " + kw, "", none([t](Call& c) {
             // The HDU is sent as text on the bus; `hduValue` passes a number where the text is
             // one.
             t->call("ImportFITSFile", {c.str(0), c.str(1), hduValue(c.str(2))}, c.keywords(3));
         })},
        {"ImportFilePlugin", "s plugin, s filename, " + kw, "", none([t](Call& c) {
             t->call("ImportFilePlugin", {c.str(0), c.str(1)}, c.keywords(2));
         })},
        {"ImportString", "s descriptor, s data, " + kw, "", none([t](Call& c) {
             t->call("ImportString", {c.str(0), c.str(1)}, c.keywords(2));
         })},
        {"Load", "s filename", "", none([t](Call& c) {
             t->runScript([&](CommandInterpreter& ip) { return ip.Load(c.str(0)); });
         })},
        {"Print", "", "", none([t](Call&) { t->call("Print", {}); })},
        {"ReloadData", "", "", none([t](Call&) { t->call("ReloadData", {}); })},
        {"Rename", "s widget, s newname", "", none([t](Call& c) {
             t->call("Rename", {c.str(0), c.str(1)});
         })},
        {"Remove", "s name", "", none([t](Call& c) { t->call("Remove", {c.str(0)}); })},
        {"RemoveCustom", "s name", "", none([t](Call& c) { t->call("RemoveCustom", {c.str(0)}); })},
        {"ResolveReference", "s path", "s path",
         text([t](Call& c) { return t->call("ResolveReference", {c.str(0)}); })},
        {"Save", "s filename", "", none([t](Call& c) {
             // The format is fixed to "orx", so a caller cannot choose another format.
             t->call("Save", {c.str(0), QStringLiteral("orx")});
         })},
        {"Set", "s path, v value", "", none([t](Call& c) {
             // The D-Bus variant is converted by `ValueReader`, so nested containers become lists,
             // tuples and dicts.
             t->call("Set", {c.str(0), c.variant(1)});
         })},
        {"SetToReference", "s path, s target", "", none([t](Call& c) {
             t->call("SetToReference", {c.str(0), c.str(1)});
         })},
        {"SetData", "s name, ad data, ad serr, ad nerr, ad perr", "", none([t](Call& c) {
             // Goes straight to `CommandInterface` with arrays instead of through `call`. An empty
             // `ad` for an error array means that array is absent.
             t->ci().SetData(c.str(0), NDArray(c.doubles(1)), optionalArray(c.doubles(2)),
                             optionalArray(c.doubles(3)), optionalArray(c.doubles(4)));
         })},
        {"SetData2DExpressionXYZ", "s name, s xexpr, s yexpr, s zexpr, " + kw, "",
         none([t](Call& c) {
             t->call("SetData2DExpressionXYZ", {c.str(0), c.str(1), c.str(2), c.str(3)},
                     c.keywords(4));
         })},
        {"SetData2DXYFunc",
         "s name, d xmin, d xmax, d xstep, d ymin, d ymax, d ystep, s expr, " + kw, "",
         none([t](Call& c) {
             // Packs three consecutive doubles into a tuple: arguments 1 to 3 give x as (min, max,
             // step), and arguments 4 to 6 give y.
             const auto steps = [&](int i) {
                 return Value::tuple({c.number(i), c.number(i + 1), c.number(i + 2)});
             };
             t->call("SetData2DXYFunc", {c.str(0), steps(1), steps(4), c.str(7)}, c.keywords(8));
         })},
        {"SetData2D", "s name, ad data, i nx, i ny, d xmin, d xmax, d ymin, d ymax", "",
         none([t](Call& c) {
             std::vector<double> values = c.doubles(1);
             const int nx = c.integer(2), ny = c.integer(3);
             // The value count must equal nx × ny, worked out in 64 bits so the product cannot
             // overflow. With nx 3 and ny 2, six values pass and five are refused.
             if (nx < 0 || ny < 0 || qint64(nx) * qint64(ny) != qint64(values.size()))
                 refuse(QStringLiteral("%1 values do not make %2 rows of %3")
                            .arg(values.size())
                            .arg(nx)
                            .arg(ny));
             // The shape is built as {nx, ny}, taken from the sizes the caller sent.
             const NDArray data(Column(std::move(values)), {std::size_t(nx), std::size_t(ny)});
             t->ci().SetData2D(c.str(0), data, std::make_pair(c.number(4), c.number(5)),
                               std::make_pair(c.number(6), c.number(7)));
         })},
        {"SetDataExpression", "s name, s expr, " + kw, "", none([t](Call& c) {
             t->call("SetDataExpression", {c.str(0), c.str(1)}, c.keywords(2));
         })},
        {"SetDataText", "s name, as data", "", none([t](Call& c) {
             t->call("SetDataText", {c.str(0), Value::strings(c.strings(1))});
         })},
        {"TagDatasets", "s tag, as datasets", "", none([t](Call& c) {
             t->call("TagDatasets", {c.str(0), Value::strings(c.strings(1))});
         })},
        {"To", "s path", "", none([t](Call& c) { t->call("To", {c.str(0)}); })},
        {"NodeChildren", "s path, s types", "as names", texts([t](Call& c) {
             return t->call("NodeChildren", {c.str(0), c.str(1)});
         })},
        {"NodeType", "s path", "s type",
         text([t](Call& c) { return t->call("NodeType", {c.str(0)}); })},
        {"SettingType", "s path", "s type",
         text([t](Call& c) { return t->call("SettingType", {c.str(0)}); })},
        {"WidgetType", "s path", "s type",
         text([t](Call& c) { return t->call("WidgetType", {c.str(0)}); })},
    };
}

// The actions interface. The window is held through `QPointer`, so after the window is gone
// `GetActions` returns an empty list and `TriggerAction` fails with `KeyError`.
std::vector<Method> actionMethods(QPointer<MainWindow> window) {
    // Finds an action by key; a missing key is a `KeyError`, and a disabled action is refused.
    const auto actionOf = [window](const QString& key) -> QAction* {
        QAction* a = window ? window->oxactions.value(key) : nullptr;
        if (!a)
            throw BusError{errorName(QStringLiteral("KeyError")),
                           QStringLiteral("No action '%1'").arg(key)};
        if (!a->isEnabled()) refuse(QStringLiteral("Action '%1' is disabled").arg(key));
        return a;
    };
    return {
        {"GetActions", "", "as keys",
         [window](Call&) -> QVariantList {
             // Keys are sorted so the reply does not depend on hash order.
             QStringList keys = window ? window->oxactions.keys() : QStringList();
             keys.sort();
             return {QVariant(keys)};
         }},
        {"TriggerAction", "s key", "",
         [actionOf](Call& c) -> QVariantList {
             // Held through `QPointer`, so an action deleted before `afterReply` runs is simply
             // not triggered.
             QPointer<QAction> a = actionOf(c.str(0));
             // an action may open a modal dialog: the caller is answered first
             c.afterReply = [a] {
                 if (a) a->trigger();
             };
             return {};
         }},
    };
}

} // namespace

// ----------------------------------------------------------------- set-up

namespace orlixdbus {

// One service name per process, from its process id, so several running instances do not clash on
// the bus.
QString serviceName() {
    return QStringLiteral("org.orlix.pid%1").arg(QCoreApplication::applicationPid());
}

bool setUpSessionBus() {
    QDBusConnection conn = QDBusConnection::sessionBus();
    // Fails, and publishes nothing, if the session bus is unreachable or the name is already
    // taken.
    if (!conn.isConnected() || !conn.registerService(serviceName())) {
        std::fprintf(stderr, "Exception when connecting to DBus\n");
        return false;
    }
    publishOn(conn);
    return true;
}

void publishOn(const QDBusConnection& connection) {
    // Registers `QList<double>` so that `ad` replies from `toBus` and the `GetData` methods can be
    // marshalled.
    qDBusRegisterMetaType<QList<double>>();
    // Only windows made after this call are published; each of them keeps its own copy of this
    // connection.
    bus().connection = std::make_unique<QDBusConnection>(connection);
}

void stopPublishing() {
    // Windows made afterwards are not published. Windows already published keep their own copy of
    // the connection and unregister on destruction.
    bus().connection.reset();
}

// Changes the user whose calls are accepted. Users already stored in the sender cache are compared
// against the new value.
void setAllowedUid(unsigned uid) {
    bus().allowedUid = uid;
}

} // namespace orlixdbus

// -------------------------------------------------------- window objects

struct DBusWindowObjects::Private {
    // Set only when the window was published, so it also marks whether there is anything to
    // unregister.
    std::unique_ptr<QDBusConnection> connection;
    // Stays 0 for a window made while nothing is published; published windows count from 1.
    int index = 0;
    DocumentTarget target;
    std::unique_ptr<BusObject> document, actions;

    // For index 2 and "Actions" this gives "/Windows/2/Actions".
    QString path(const char* leaf) const {
        return QStringLiteral("/Windows/%1/%2").arg(index).arg(QLatin1String(leaf));
    }
};

DBusWindowObjects::DBusWindowObjects(MainWindow* window) : d(new Private) {
    // The document is set before any publishing check, so the target always refers to the window's
    // document.
    d->target.document = window->document();
    BusState& s = bus();
    // Without a live connection the window is not published and its index stays 0.
    if (!s.connection || !s.connection->isConnected()) return;
    d->connection = std::make_unique<QDBusConnection>(*s.connection);
    // The index is taken only here, so unpublished windows leave no gaps in the numbering.
    d->index = ++s.windowsMade;
    // The method lambdas hold `&d->target`. That pointer stays valid because `Private` lives on
    // the heap and is not moved.
    d->document = std::make_unique<BusObject>(documentInterface, documentMethods(&d->target));
    d->actions =
        std::make_unique<BusObject>(actionsInterface, actionMethods(QPointer<MainWindow>(window)));
    // The return values of both registrations are not checked, so a failed registration leaves the
    // index assigned anyway.
    d->connection->registerVirtualObject(d->path("Document"), d->document.get());
    d->connection->registerVirtualObject(d->path("Actions"), d->actions.get());
}

DBusWindowObjects::~DBusWindowObjects() {
    // Unregistering both paths removes the virtual objects from the connection before `Private`,
    // and with it the objects, is destroyed.
    if (d->connection) {
        d->connection->unregisterObject(d->path("Document"));
        d->connection->unregisterObject(d->path("Actions"));
    }
}

// 0 when the window was not published, otherwise its number in the object paths.
int DBusWindowObjects::index() const {
    return d->index;
}
