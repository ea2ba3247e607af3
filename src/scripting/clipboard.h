// Copying, pasting, cloning and dragging widgets and datasets as text.
//
// Widgets travel as a widget list: their count, then for each its type,
// name, path and number of save-text lines, then those lines (the commands
// a saved document holds for it). Datasets travel as the save text of
// plain copies of them. Pasting replays the text inside one undoable
// operation.
//
// Text from the clipboard or a drop is outside input. A widget list is read
// strictly: every save-text line must be one of the commands Set,
// SetToReference, Add and To with literal arguments, setting paths stay
// inside the widget, To never climbs above it, and the whole text also
// passes the safety check that untrusted documents pass. Nothing of it is
// ever run as code; a list that breaks any rule is refused whole, before
// the document changes. Settings may hold expressions, so a list that this
// program did not make from a trusted document takes the trust away from
// the document it is pasted into. Dataset text runs through the loader of
// untrusted documents in a scratch document, limited to the commands that
// hold values, and only plain copies of the values it made are kept.
#pragma once

#include "document/operation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class Document;
class QMimeData;
class Widget;

namespace clipboard {

inline constexpr char widgetMimeType[] = "text/x-vnd.orlix-widget-3";
inline constexpr char dataMimeType[] = "text/x-vnd.orlix-data-1";
inline constexpr char svgMimeType[] = "image/svg+xml";

// A widget list and whether this program made it from a trusted document
// (or from an image), which is what decides if pasting it may leave a
// trusted document trusted.
struct WidgetMime {
    QString text;
    bool trusted = false;
};

// The MIME data (owned by the caller, usually handed to the clipboard or a
// drag) holding the widget list of those widgets.
QMimeData* generateWidgetsMime(const std::vector<Widget*>& widgets);
// The widget list text itself.
QString widgetListText(const std::vector<Widget*>& widgets);
// The MIME data holding plain copies of the named datasets, also as text.
QMimeData* generateDatasetsMime(const QStringList& names, const Document& document);

bool isClipboardDataMime();
bool isDataMime(const QMimeData* data);
// The widget list of mime data, or none.
std::optional<WidgetMime> getWidgetMime(const QMimeData* data);
// The widget list on the clipboard: the widget type if present; else an
// SVG image, else a bitmap image (as PNG), made into an image widget.
std::optional<WidgetMime> getClipboardWidgetMime();

// What a widget list holds; a list that cannot be read gives nothing.
QStringList getMimeWidgetTypes(const QString& list);
QStringList getMimeWidgetPaths(const QString& list);
int getMimeWidgetCount(const QString& list);

// Whether every widget of the list has a home from parent upwards.
bool isWidgetMimePastable(const Widget* parent, const QString& list);
// Whether parent itself may hold every widget of the list.
bool isMimeDropable(const Widget* parent, const QString& list);

// A one-widget list for image bytes of MIME type type: an svgfile widget
// for "image/svg+xml", an imagefile widget for any other.
QString convertImgtoWidgetMime(const QByteArray& bytes, const QString& type);

// For the widget tree. canPaste: whether data holds widgets (or an image)
// that can be pasted at parent. pasteInto: pastes them at the nearest home
// from parent upwards as one operation and returns the new widgets (empty
// when nothing could be pasted). dropInto: the same for a drop, which must
// land on parent itself, at index (-1 appends). Text that breaks the rules
// of a widget list pastes nothing; text that the safety check refuses
// throws CommandError, with the document unchanged.
bool canPaste(const QMimeData* data, const Widget* parent);
std::vector<Widget*> pasteInto(Document& document, Widget* parent, const QMimeData* data,
                               int index = -1);
std::vector<Widget*> dropInto(Document& document, Widget* parent, const QMimeData* data,
                              int index = -1);
// Copy then delete, as one undo step.
void cutWidgets(Document& document, const std::vector<Widget*>& widgets);

// Puts the datasets on the clipboard; pastes the clipboard's datasets into
// the document and returns their names there (empty when there were none).
void copyDatasets(const Document& document, const QStringList& names);
QStringList pasteDatasets(Document& document);

} // namespace clipboard

class OperationWidgetPaste : public OperationMultiple {
public:
    // Pastes the list under the widget at parentpath (or its nearest
    // ancestor that may hold each widget). index -1 appends; newnames,
    // when given, replace the names in the list.
    OperationWidgetPaste(const QString& parentpath, clipboard::WidgetMime list, int index = -1,
                         QStringList newnames = {});
    void do_(Document& doc) override;

    // The widgets made by the last do.
    const std::vector<Widget*>& newWidgets() const { return newwidgets_; }
    // What failed while the save texts were replayed.
    const QString& errors() const { return errors_; }

private:
    QString parentpath_;
    clipboard::WidgetMime list_;
    int index_;
    QStringList newnames_;
    std::vector<Widget*> newwidgets_;
    QString errors_;
};

class OperationWidgetClone : public OperationWidgetPaste {
public:
    // An empty newname lets the name be chosen automatically.
    OperationWidgetClone(const Widget* widget, const QString& newparentpath,
                         const QString& newname = QString());
    Widget* newWidget() const { return newWidgets().empty() ? nullptr : newWidgets().front(); }
};

class OperationDataPaste : public Operation {
public:
    explicit OperationDataPaste(const QMimeData* data);
    explicit OperationDataPaste(QByteArray commands);
    QString descr() const override;
    void do_(Document& doc) override;
    void undo(Document& doc) override;
    // The names the datasets were stored under.
    const QStringList& newNames() const { return names_; }

private:
    QByteArray commands_;
    QStringList names_;
};
