// Root: the document's root widget ("document"). Its children are the pages
// and its settings group holds the stylesheet.
#pragma once

#include "document/widget.h"
#include "setting/setting.h"

class Root : public Widget {
public:
    explicit Root(Widget* parent, const QString& name = QString());
    static const WidgetType& staticType();

    // Replace the stylesheet by one built for the compatibility level.
    void makeStylesheet(int compatlevel);
    Settings* stylesheet() const;

    QString userdescription() const override;
    // Follows the englishlocale setting into the document's number locale.
    void updateLocale();

    Widget* getPage(int n) const { return n >= 0 && n < childCount() ? child(n) : nullptr; }

    // Draws page n over the helper's whole page; nothing for a page that
    // does not exist.
    using Widget::draw;
    void draw(PaintHelper& helper, int page);

    // The page-size box dragged to `box` (graph coordinates at `scale`).
    void updateControlItem(const QRectF& box, const PaintScale& scale);

private:
    SettingConnection localeListener_;
    SettingConnection themeListener_;
};

// Sets the width and height settings of a root or a page to the size of a
// dragged box, each in the units it had: one operation "change page size".
void applyPageSizeBox(Widget& widget, const QRectF& box, const PaintScale& scale);

// Notes as a tree summary: wrapped at width characters.
QString wrapNotes(const QString& notes, int width = 60);
