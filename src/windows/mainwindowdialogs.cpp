// The main window's Edit-menu dialogs and its first-run questions: kept
// apart from the window's construction and file life cycle.
#include "windows/mainwindow.h"

#include "dialogs/customdialog.h"
#include "dialogs/preferencesdialog.h"
#include "dialogs/stylesheetdialog.h"
#include "dialogs/tutorialdock.h"
#include "document/document.h"
#include "document/evaluate.h"
#include "setting/preferences.h"
#include "windows/plotwindow.h"

#include <QAction>
#include <QDate>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <optional>

namespace {

MainWindowPrompts& prompts() {
    return MainWindowPrompts::instance();
}

QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton def) {
    return prompts().question(parent, icon, title, text, buttons, def);
}

// a preference of the wrong type reads as the default
bool prefBool(const char* key, bool def) {
    const Value v = settingdb().get(QLatin1String(key), def);
    return v.isBool() ? v.toBool() : def;
}

} // namespace

// ---------------------------------------------------------------------------
// dialogs of the Edit menu

void MainWindow::showDialog(QDialog* dialog) {
    dialogs_.removeAll(QPointer<QDialog>());
    dialogs_ << QPointer<QDialog>(dialog);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialogs_.removeAll(QPointer<QDialog>(dialog));
        dialog->deleteLater();
    });
    dialog->show();
    Q_EMIT dialogShown(dialog);
}

void MainWindow::slotEditPreferences() {
    PreferencesDialog dialog(this);
    const auto resizeToolbars = [this](int size) {
        for (QToolBar* bar : findChildren<QToolBar*>())
            bar->setIconSize(QSize(size, size));
    };
    connect(&dialog, &PreferencesDialog::toolbarSizeChanged, this, resizeToolbars);
    if (prompts().execDialog(&dialog) != QDialog::Accepted) return;
    plot_->updatePlotSettings();
}

QDialog* MainWindow::slotEditCustom() {
    if (!customdialog_) {
        customdialog_ = new CustomDialog(document_, this);
        showDialog(customdialog_);
    } else {
        customdialog_->raise();
        customdialog_->activateWindow();
    }
    return customdialog_;
}

QDialog* MainWindow::slotEditStylesheet() {
    if (!stylesheetdialog_) {
        stylesheetdialog_ = new StylesheetDialog(document_, this);
        showDialog(stylesheetdialog_);
    } else {
        stylesheetdialog_->raise();
        stylesheetdialog_->activateWindow();
    }
    return stylesheetdialog_;
}

// ---------------------------------------------------------------------------
// first-run questions and the background checks

namespace {

MainWindow::BackgroundChecks& backgroundChecks() {
    static MainWindow::BackgroundChecks starter;
    return starter;
}

// days from the (year, month, day) preference to today; none when the
// preference is absent or not a date
std::optional<qint64> daysSince(const char* key) {
    const Value v = settingdb().get(QLatin1String(key));
    if (!v.isSequence() || v.size() != 3) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (!v[i].isInt()) return std::nullopt;
    const QDate d(int(std::clamp<std::int64_t>(v[0].toInt(), 1, 9999)),
                  int(std::clamp<std::int64_t>(v[1].toInt(), 0, 13)),
                  int(std::clamp<std::int64_t>(v[2].toInt(), 0, 32)));
    if (!d.isValid()) return std::nullopt;
    return d.daysTo(QDate::currentDate());
}

} // namespace

void MainWindow::setBackgroundChecks(BackgroundChecks starter) {
    backgroundChecks() = std::move(starter);
}

void MainWindow::askStartupQuestions(const QString& mode) {
    if (mode == QLatin1String("graph") && !prefBool("ask_tutorial", false)) {
        settingdb().set(QStringLiteral("ask_tutorial"), Value(true));
        const auto r = ask(this, QMessageBox::Question, tr("Orlix Tutorial"),
                           tr("Orlix includes a tutorial to help get you started.\n"
                              "Would you like to start the tutorial now?\n"
                              "If not, you can access it later through the Help menu."),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (r == QMessageBox::Yes) slotHelpTutorial();
    }

    // one question per start-up at most, and only after some days of use
    const auto days = daysSince("install_date");
    struct Consent {
        const char* asked;
        const char* disabled;
        int afterDays;
        const char* title;
        const char* text;
    };
    const Consent consents[] = {
        {"vercheck_asked_user", "vercheck_disabled", 2, QT_TR_NOOP("Version check"),
         QT_TR_NOOP("Orlix will periodically check for new Orlix versions and\nlet you know if "
                    "there is a new one available.\n\nIs this ok? This choice can be changed in "
                    "Preferences.")},
        {"feedback_asked_user", "feedback_disabled", 3,
         QT_TR_NOOP("Send automatic anonymous feedback"),
         QT_TR_NOOP("Orlix can automatically send anonymous feedback to the developers, with "
                    "information about the version of software dependencies, the computer "
                    "language and how often features are used.\n\nIs this ok? This choice can "
                    "be changed in Preferences.")},
    };
    for (const Consent& c : consents) {
        if (!days || *days < c.afterDays || prefBool(c.asked, false) || prefBool(c.disabled, false))
            continue;
        const auto r = ask(this, QMessageBox::Question, tr(c.title), tr(c.text),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        // closing the box is no consent
        settingdb().set(QLatin1String(c.disabled), Value(r != QMessageBox::Yes));
        settingdb().set(QLatin1String(c.asked), Value(true));
    }

    oxactions.value(QStringLiteral("help.update"))->setVisible(false);
    if (backgroundChecks()) backgroundChecks()(this);
}

void MainWindow::slotNewVersion(const QString& version) {
    statusBar()->showMessage(
        tr("Orlix %1 is available for download - see Help menu").arg(version), 5000);
    QAction* update = oxactions.value(QStringLiteral("help.update"));
    update->setText(tr("Download new Orlix %1").arg(version));
    update->setVisible(true);
}

void MainWindow::slotHelpTutorial() {
    if (!document_->isBlank()) {
        MainWindow* win = CreateWindow();
        win->slotHelpTutorial();
        return;
    }
    auto* dock = findChild<TutorialDock*>();
    if (!dock) {
        dock = new TutorialDock(this);
        addDockWidget(Qt::RightDockWidgetArea, dock);
    }
    dock->setStep(0);
    dock->show();
}

void MainWindow::askAllowImports() {
    // asked while the namespace is being rebuilt (and possibly drawn): once
    // per document, so redraws never ask again
    if (importsAsked_ || document_->evaluate()->inSecureMode()) return;
    importsAsked_ = true;
    if (!askUnsafe()) return;
    // trusting rebuilds the namespace, which must not happen inside the
    // rebuild that asked; the imports then run
    QTimer::singleShot(0, this, [this] {
        document_->evaluate()->setSecurity(true);
        plot_->actionForceUpdate();
    });
}
