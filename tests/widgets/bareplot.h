// A fixture for plotter tests: one page with one graph filling it, without
// margins, border, axis lines, ticks or labels, so that only the plotters
// draw and page pixels map straight onto axis values.
#pragma once

#include "document/document.h"
#include "document/painthelper.h"
#include "document/widget.h"
#include "widgets/axis.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

class BarePlotTest : public ::testing::Test {
protected:
    static constexpr int Side = 400;
    void SetUp() override {
        page = WidgetFactory::instance().makeWidget("page", doc.basewidget(), &doc);
        graph = WidgetFactory::instance().makeWidget("graph", page, &doc);
        for (const char* m : {"leftMargin", "rightMargin", "topMargin", "bottomMargin"})
            graph->settings->setValue(m, "0cm");
        graph->settings->group("Border")->setValue("hide", true);
        x = dynamic_cast<Axis*>(graph->getChild("x"));
        y = dynamic_cast<Axis*>(graph->getChild("y"));
        for (Axis* a : {x, y})
            for (const char* g : {"Line", "MajorTicks", "MinorTicks", "TickLabels"})
                a->settings->group(g)->setValue("hide", true);
    }
    // The page drawn on white, Side pixels square.
    QImage render() {
        doc.setModified();
        PaintHelper helper(&doc, QSizeF(Side, Side));
        doc.paintTo(helper, 0);
        QImage img(Side, Side, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        helper.renderToPainter(p);
        return img;
    }

    Document doc;
    Widget* page = nullptr;
    Widget* graph = nullptr;
    Axis* x = nullptr;
    Axis* y = nullptr;
};
