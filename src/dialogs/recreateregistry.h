// Which dialog re-opens a derived dataset with the parameters it was made
// with (the Edit button of the data editor and the browser's "Edit"). The
// kind follows from the dataset's class; the dialogs register how they are
// opened, so this folder need not know them.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class DatasetBase;
class Document;
class QWidget;

enum class RecreateDialog { DataCreate, DataCreate2D, Histogram, Filter, Plugin };

// The dialog for the dataset's class: expression and range datasets the
// data-creation dialog; 2D expression, 2D x-y-z expression and 2D function
// datasets the 2D one; histogram values and bins the histogram dialog;
// filtered datasets the filter dialog; datasets made by a dataset plugin
// the plugin's dialog. Nothing for other datasets.
std::optional<RecreateDialog> recreateDialogKind(const DatasetBase& ds);

// Opens the dialog on the dataset of that name.
using RecreateOpener = std::function<void(Document& doc, const QString& name, QWidget* parent)>;
// An empty function takes the registration back.
void registerRecreateDialog(RecreateDialog kind, RecreateOpener open);

// Whether a dialog that re-creates the dataset is registered.
bool canRecreate(const DatasetBase& ds);
// Opens the registered dialog for each named dataset that has one; returns
// how many were opened.
int recreateDatasets(Document& doc, const QStringList& names, QWidget* parent);
