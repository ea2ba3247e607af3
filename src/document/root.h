// Root: the document's root widget ("document"). Its children are the pages
// and its settings group holds the stylesheet.
#pragma once

#include "document/widget.h"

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

private:
    SettingConnection localeListener_;
    SettingConnection themeListener_;
};

// Notes as a tree summary: wrapped at width characters.
QString wrapNotes(const QString& notes, int width = 60);
