/*
 * Shows a dock with a fixed list of translated rich-text tutorial pages and Back and Next buttons.
 * setStep is the one place the page changes: it clamps the index, shows the text and updates both
 * buttons, so the handlers only pass it step_ plus or minus one. On the last page Next reads Close
 * and closes the dock instead of advancing.
 */
#include "dialogs/tutorialdock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TutorialDock::TutorialDock(QWidget* parent) : QDockWidget(tr("Tutorial - Orlix"), parent) {
    setObjectName(QStringLiteral("TutorialDock"));
    // The number of entries is stepCount(); setStep needs at least one, since it clamps to
    // stepCount() minus one.
    steps_
        << tr("<h3>Welcome to Orlix</h3><p>This tutorial shows the first steps of making a plot. "
           "Press <i>Next</i> to go on, or close this window at any time; the tutorial stays "
           "in the Help menu.</p>")
        << tr("<h3>Data</h3><p>Plots show datasets. Use <i>Data &rarr; Import...</i> to read "
           "data from a file, or <i>Data &rarr; Editor...</i> to type values in.</p>")
        << tr("<h3>Widgets</h3><p>A document is a tree of widgets: pages hold graphs, graphs "
           "hold axes and plotters. The <i>Insert</i> menu adds widgets to the one selected.</p>")
        << tr("<h3>Settings</h3><p>Every widget has settings. Change them in the properties and "
           "formatting windows; every change can be undone with <i>Edit &rarr; Undo</i>.</p>")
        << tr("<h3>Styles</h3><p><i>Edit &rarr; Default styles...</i> changes the look of every "
           "widget of a kind at once, and <i>Edit &rarr; Custom definitions...</i> adds your "
           "own constants, functions and colours.</p>")
        << tr("<h3>Saving and exporting</h3><p>Save the document with <i>File &rarr; Save</i> and "
           "make images or PDF files with <i>File &rarr; Export...</i>. That is all: enjoy "
           "plotting!</p>");

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    text_ = new QLabel(body);
    text_->setObjectName(QStringLiteral("tutorialText"));
    text_->setTextFormat(Qt::RichText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(text_, 1);
    auto* buttons = new QHBoxLayout;
    back_ = new QPushButton(tr("Back"), body);
    next_ = new QPushButton(tr("Next"), body);
    buttons->addWidget(back_);
    buttons->addStretch();
    buttons->addWidget(next_);
    layout->addLayout(buttons);
    setWidget(body);

    // On the first page this passes -1, which setStep clamps to 0.
    connect(back_, &QPushButton::clicked, this, [this] { setStep(step_ - 1); });
    connect(next_, &QPushButton::clicked, this, [this] {
        // With six pages, step 5 is the last: 5 + 1 >= 6, so the dock closes and step_ stays at 5.
        if (step_ + 1 >= stepCount())
            close();
        else
            setStep(step_ + 1);
    });
    setStep(0);
}

void TutorialDock::setStep(int step) {
    // Any index is brought into range: setStep(9) with six pages shows the page at index 5.
    step_ = std::clamp(step, 0, stepCount() - 1);
    text_->setText(steps_.at(step_));
    back_->setEnabled(step_ > 0);
    // The label reads Close on the last page, matching what the Next handler then does.
    next_->setText(step_ + 1 >= stepCount() ? tr("Close") : tr("Next"));
}
