// Dialogs take their layout from Qt Designer forms in the resource
// directory's "ui" folder, loaded at run time, and find their controls by
// object name.
#pragma once

#include "utils/resources.h"

#include <QString>
#include <QWidget>

// Loads the form into the widget: the form's top widget fills it and lends it
// its window title. Throws ResourceError when the form cannot be read.
QWidget* loadForm(const QString& name, QWidget* into);

// The form's control of that name and type; ResourceError when absent, so a
// form that lost a control fails where it is opened, not later.
template <class T> T* formChild(QWidget* form, const char* name) {
    T* w = form->findChild<T*>(QString::fromLatin1(name));
    if (!w) throw ResourceError(std::string("form has no control ") + name);
    return w;
}
