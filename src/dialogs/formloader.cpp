#include "dialogs/formloader.h"

#include <QFile>
#include <QUiLoader>
#include <QVBoxLayout>

QWidget* loadForm(const QString& name, QWidget* into) {
    QFile file(uiFormPath(name));
    if (!file.open(QIODevice::ReadOnly))
        throw ResourceError("cannot read the form " + file.fileName().toStdString());
    QUiLoader loader;
    QWidget* form = loader.load(&file, into);
    if (!form)
        throw ResourceError("cannot load the form " + file.fileName().toStdString() + ": " +
                            loader.errorString().toStdString());
    // a form whose top widget is a dialog would otherwise open as a window of its own
    form->setWindowFlags(Qt::Widget);
    auto* layout = new QVBoxLayout(into);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    into->setWindowTitle(form->windowTitle());
    return form;
}
