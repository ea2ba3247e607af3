/*
 * Defines the document's root widget type: its page size, locale, colour theme and notes settings,
 * the drawing of one page, the page-size control box and the stylesheet. The constructor hooks the
 * locale and theme settings so that changes reach the attached document. draw wraps the chosen
 * page in a painter scope covering the whole page, then records a non-movable margin box. A drag
 * of that box comes back through updateControlItem into applyPageSizeBox as one combined
 * operation. makeStylesheet rebuilds the stylesheet from the style groups plus copies of the
 * default settings of each user-creatable widget type.
 */
#include "document/root.h"

#include "utils/colors.h"
#include "document/document.h"
#include "document/operations.h"
#include "document/painthelper.h"
#include "setting/collections.h"
#include "setting/settingtypes.h"

using namespace setting;

#include "utils/translate.h"

#include <cmath>


namespace {

constexpr const TrContext& tr = trctx::Root;

} // namespace

const WidgetType& Root::staticType() {
    // The type is built once, on the first call, and shared by every Root.
    static const WidgetType t = [] {
        WidgetType w;
        w.typeName = QStringLiteral("document");
        w.base = &Widget::baseType();
        w.allowedParents = QStringList{QStringLiteral("none")};
        w.addSettings = [](Settings& s) {
            // the root has no hide setting
            s.add(std::make_unique<DistancePhysical>(QStringLiteral("width"), "15cm",
                                                     tr("Width of the pages"), tr("Page width"),
                                                     true));
            s.add(std::make_unique<DistancePhysical>(QStringLiteral("height"), "15cm",
                                                     tr("Height of the pages"),
                                                     tr("Page height"), true));
            s.add(std::make_unique<Bool>(QStringLiteral("englishlocale"), false,
                                         tr("Use US/English number formatting for document"),
                                         tr("English locale"), true));
            QStringList themes = Colors::colorThemes();
            // Sorted so that the choice list has a fixed order whatever order colorThemes returns.
            themes.sort();
            s.add(std::make_unique<Choice>(QStringLiteral("colorTheme"), themes, "black",
                                           tr("Color theme"), tr("Color theme"), true));
            s.add(std::make_unique<Notes>(QStringLiteral("notes"), "", tr("User-defined notes"),
                                          tr("Notes")));
        };
        // The root adds nothing per compatibility level.
        w.addSettingsCompatLevel = [](Settings&, int) {};
        w.create = [](Widget* parent, const QString& name) -> std::unique_ptr<Widget> {
            return std::make_unique<Root>(parent, name);
        };
        return w;
    }();
    return t;
}

Root::Root(Widget* parent_, const QString& name_) : Widget(staticType(), parent_, name_) {
    // Changes to englishlocale rerun updateLocale; the constructor itself does not apply the
    // setting.
    localeListener_ =
        settings->setting(QStringLiteral("englishlocale"))->setOnModified([this] { updateLocale(); });
    themeListener_ = settings->setting(QStringLiteral("colorTheme"))->setOnModified([this] {
        // A theme change reaches the colours only when the widget already belongs to a document.
        if (document)
            document->colors()->setColorTheme(settings->value(QStringLiteral("colorTheme")).toStr());
    });
}

void Root::updateLocale() {
    if (!document)
        return;
    // English selects the C locale, anything else the system default. Group separators are dropped
    // in both, so 12345.6 never prints as 12,345.6.
    QLocale loc = settings->value(QStringLiteral("englishlocale")).toBool() ? QLocale::c()
                                                                             : QLocale();
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    document->locale = loc;
}

void Root::draw(PaintHelper& helper, int pagenum) {
    Widget* page = getPage(pagenum);
    // A page number out of range draws nothing and sets no control graph.
    if (!page) return;
    // Graph units, since the helper's pagesize is already divided by scaling.
    const QRectF rect(0, 0, helper.pagesize.width(), helper.pagesize.height());
    {
        // The inner block closes the scope, ending the painter, before the control items are
        // attached to this widget's layer-0 state.
        PainterScope scope(helper.painter(this, rect));
        page->draw(rect, helper, rect);
    }
    // the document's page size: shown, and resized by dragging, never moved
    constexpr double Limit = 10000;
    // The box may roam within plus or minus 10000 units, and false keeps it from being moved.
    helper.setControlGraph(
        this, {std::make_shared<ControlMarginBox>(
                  this, rect, QRectF(QPointF(-Limit, -Limit), QPointF(Limit, Limit)), false)});
}

void Root::updateControlItem(const QRectF& box, const PaintScale& scale) {
    applyPageSizeBox(*this, box, scale);
}

void applyPageSizeBox(Widget& widget, const QRectF& box, const PaintScale& scale) {
    Document* doc = widget.getDocument();
    // Without a document there is nowhere to apply the operation, so nothing changes.
    if (!doc) return;
    std::vector<std::unique_ptr<Operation>> ops;
    const std::pair<const char*, double> sizes[] = {{"width", box.width()},
                                                    {"height", box.height()}};
    for (const auto& [name, pixels] : sizes) {
        auto* s = dynamic_cast<setting::Distance*>(widget.settings->find(QLatin1String(name)));
        // a box squeezed to nothing, or blown up, is no page size
        if (!s || !std::isfinite(pixels) || !(std::abs(pixels) >= 1)) continue;
        // The absolute value turns a box dragged past its opposite edge into a positive size.
        const QString text = s->convertInverse(std::abs(pixels), scale);
        // A side whose text is unchanged adds no operation; if neither side changed, nothing is
        // applied.
        if (s->get() == Value(text)) continue;
        ops.push_back(std::make_unique<OperationSettingSet>(s, Value(text)));
    }
    if (ops.empty()) return;
    doc->applyOperation(std::make_unique<OperationMultiple>(
        std::move(ops), trctx::Operation("change page size")));
}

QString Root::userdescription() const {
    return wrapNotes(settings->value(QStringLiteral("notes")).toStr());
}

QString wrapNotes(const QString& notes, int width) {
    // greedy wrap at spaces, as a one-line summary would show it
    QStringList lines;
    for (const QString& para : notes.split(QLatin1Char('\n'))) {
        QString line;
        // SkipEmptyParts collapses runs of spaces, so "a   b" wraps as "a b".
        for (const QString& word : para.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // At width 10, "aaaa bbbb cccc" keeps "aaaa bbbb" (9 characters) and moves "cccc" on,
            // since 9 + 1 + 4 > 10. A word longer than the width is never split; it stands alone
            // on its line.
            if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        // An empty paragraph still adds an empty line, so blank lines in the notes survive.
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

Settings* Root::stylesheet() const {
    Node* n = settings->find(QStringLiteral("StyleSheet"));
    // Null when there is no StyleSheet node or when that node is not a settings group.
    return n && n->issettings() ? static_cast<Settings*>(n) : nullptr;
}

void Root::makeStylesheet(int compatlevel) {
    auto sheet = std::make_unique<Settings>(QStringLiteral("StyleSheet"),
                                            tr("Master settings for document"), tr("Style sheet"),
                                            QStringLiteral("settings_stylesheet"),
                                            QStringLiteral("stylesheet"));
    for (const auto& g : setting::stylesheetGroups())
        sheet->add(g.second());

    QList<const WidgetType*> types;
    for (const WidgetType* t : WidgetFactory::instance().listWidgetClasses())
        if (t->allowusercreation || t->typeName == QLatin1String("document"))
            types << t;
    // Sorted by type name, so the groups appear in a fixed order.
    std::sort(types.begin(), types.end(),
              [](const WidgetType* a, const WidgetType* b) { return a->typeName < b->typeName; });
    for (const WidgetType* t : types) {
        auto group = std::make_unique<Settings>(t->typeName, QString(), t->typeName,
                                                QStringLiteral("button_") + t->typeName);
        // Defaults are built into a throwaway group and then copied, so the sheet owns its own
        // copies.
        Settings scratch(QStringLiteral("scratch"));
        if (t->addSettings)
            t->addSettings(scratch);
        if (t->addSettingsCompatLevel)
            t->addSettingsCompatLevel(scratch, compatlevel);
        for (Node* n : scratch.getList()) {
            // A node named StyleSheet is skipped, so the sheet never nests a stylesheet.
            if (n->nodeName() == QLatin1String("StyleSheet"))
                continue;
            if (n->issetting())
                group->add(static_cast<Setting*>(n)->copy());
            else
                group->add(static_cast<Settings*>(n)->copy());
        }
        sheet->add(std::move(group));
    }
    // The old sheet is removed first, so only the new one remains.
    settings->remove(QStringLiteral("StyleSheet"));
    settings->add(std::move(sheet));
}
