// The plugin menus of the main window: Data > Operations lists the dataset
// plugins, Tools the tools plugins, each in registry order.
#include "windows/mainwindow.h"

#include "dialogs/plugindialog.h"
#include "document/widget.h"
#include "scripting/pluginregistry.h"

#include <QAction>
#include <QMenu>

void MainWindow::populatePluginMenus() {
    if (pluginMenusBuilt_) return;
    pluginMenusBuilt_ = true;
    const std::pair<plugins::Family, QString> families[] = {
        {plugins::Family::Dataset, QStringLiteral("data.ops")},
        {plugins::Family::Tools, QStringLiteral("tools")}};
    for (const auto& [family, prefix] : families) {
        std::vector<plugins::PluginInfo> classes;
        try {
            classes = plugins::pluginClasses(family);
        } catch (const std::exception& e) {
            // a registry that cannot be read leaves its menu empty
            updateStatusbar(QString::fromUtf8(e.what()));
            continue;
        }
        for (const plugins::PluginInfo& info : classes) {
            const QString key = prefix + QLatin1Char('.') + info.menu.join(QLatin1Char('.'));
            // the first class wins a key that two plugins claim
            if (oxactions.contains(key)) continue;
            QMenu* menu = menus.value(prefix);
            if (!menu) break;
            QString path = prefix;
            for (int i = 0; i + 1 < info.menu.size(); ++i) {
                path += QLatin1Char('.') + info.menu.at(i);
                QMenu* sub = menus.value(path);
                if (!sub) {
                    sub = menu->addMenu(info.menu.at(i));
                    menus.insert(path, sub);
                }
                menu = sub;
            }
            const QString text =
                info.menu.last() + (info.has_parameters ? QStringLiteral("...") : QString());
            QAction* action = addAction(key, text, info.description_short);
            menu->addAction(action);
            const QString name = info.name;
            const plugins::Family fam = family;
            connect(action, &QAction::triggered, this,
                    [this, fam, name] { runPluginFromMenu(fam, name); });
        }
    }
}

QDialog* MainWindow::runPluginFromMenu(plugins::Family family, const QString& name) {
    const QString current = selected_.empty() ? QStringLiteral("/") : selected_.front()->path();
    plugins::PluginInfo info;
    try {
        info = plugins::findPlugin(family, name);
        if (info.has_parameters) {
            auto* dialog = new PluginDialog(document_, family, name, current, this);
            showDialog(dialog);
            return dialog;
        }
    } catch (const plugins::PluginError& e) {
        PluginDialog::reporter().warning(this, tr("Error in %1").arg(name), e.message());
        return nullptr;
    }
    ValueDict values{{Value("currentwidget"), Value(current)}};
    PluginDialog::runPlugin(this, *document_, family, name, values);
    return nullptr;
}
