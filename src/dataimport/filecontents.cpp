/*
 * Converts listing nodes to the ImportItem form that a child process hands over, and back again,
 * checking each value on the way back. It also caps a listing at a limit.
 */
#include "dataimport/filecontents.h"

QString ContentsNode::parentPath() const {
    const int at = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a"; "/a" (slash at index 0) and a path without a slash both give an empty
    // string.
    return at <= 0 ? QString() : path.left(at);
}

ImportItem contentsNodeToItem(const ContentsNode& node) {
    ImportItem it;
    it.path = node.path;
    it.name = node.storedName;
    it.isText = true; // no values to hand over
    it.options[QStringLiteral("kind")] = Value(int(node.kind));
    it.options[QStringLiteral("type")] = Value(int(node.type));
    ValueList dims;
    for (qint64 d : node.shape)
        dims.push_back(Value(static_cast<long long>(d)));
    it.options[QStringLiteral("shape")] = Value::list(std::move(dims));
    return it;
}

ContentsNode contentsNodeFromItem(const ImportItem& item) {
    ContentsNode n;
    n.path = item.path;
    n.storedName = item.name;
    // A missing, non-integer or out-of-range option gives the default, so a kind of 5 becomes
    // Dataset.
    const auto number = [&](const char* key, int lo, int hi, int dflt) {
        auto f = item.options.find(QLatin1String(key));
        if (f == item.options.end() || !f->second.isInt()) return dflt;
        const auto v = f->second.toInt();
        return v < lo || v > hi ? dflt : int(v);
    };
    n.kind = ContentsNode::Kind(number("kind", 0, 2, int(ContentsNode::Kind::Dataset)));
    n.type = ContentsNode::Type(number("type", 0, 3, int(ContentsNode::Type::Unsupported)));
    if (auto f = item.options.find(QStringLiteral("shape"));
        f != item.options.end() && f->second.isSequence())
        for (const Value& d : f->second.items())
            if (d.isInt() && d.toInt() >= 0) n.shape.push_back(qint64(d.toInt()));
    return n;
}

FileContents contentsFromItems(const std::vector<ImportItem>& items, std::size_t limit) {
    FileContents out;
    for (const ImportItem& it : items) {
        // Exactly limit items is not truncated; one more item sets truncated and stops the copy.
        if (out.nodes.size() >= limit) {
            out.truncated = true;
            break;
        }
        out.nodes.push_back(contentsNodeFromItem(it));
    }
    return out;
}
