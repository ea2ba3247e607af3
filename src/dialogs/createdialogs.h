// The dialogs that make derived datasets: new datasets from values, ranges,
// parametric or plain expressions; 2D datasets from x, y and z expressions
// or a function of x and y; filtered datasets; histograms. Each applies the
// same undoable operation as the matching command, checks the expressions
// first so that a bad one shows its reason in the dialog and changes
// nothing, and can be opened on an existing dataset of its kind to show how
// it was made and replace it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class Document;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

class CreateDialogBase : public QDialog {
public:
    CreateDialogBase(Document* doc, const QString& title, QWidget* parent);

    // Fills the form from the dataset of that name; false when it is not of
    // a kind this dialog makes (the form is left as it was).
    virtual bool loadDataset(const QString& name) = 0;
    // Applies the form as one operation; false, with the reason in the
    // status line, when it could not.
    bool create();
    QString statusText() const;
    QPushButton* createButton() const { return create_; }

protected:
    // Applies the form; throws CreateFormError (or a dataset, safety or
    // parse error) with the reason to show.
    virtual void apply() = 0;
    QVBoxLayout* body() const { return body_; }
    Document* doc() const { return doc_; }

    // The name row, the method box (one radio button per text and object
    // name, the first one chosen; onChange runs when the choice changes) and
    // the link box, as the dataset-making dialogs lay them out.
    QLineEdit* addNameField();
    void addMethodChoice(const std::vector<std::pair<QString, const char*>>& methods,
                         std::function<void()> onChange);
    int methodIndex() const;
    void setMethodIndex(int index);
    QCheckBox* addLinkBox();

private:
    void setStatus(const QString& text);
    QButtonGroup* methods_ = nullptr;
    QPointer<Document> doc_;
    QString statusFull_;
    QVBoxLayout* body_;
    QLabel* status_;
    QPushButton* create_;
};

class DataCreateDialog : public CreateDialogBase {
public:
    enum class Method { ValueOrRange, Parametric, Expression };
    explicit DataCreateDialog(Document* doc, QWidget* parent = nullptr);
    bool loadDataset(const QString& name) override;
    void setMethod(Method m);
    Method method() const;

protected:
    void apply() override;

private:
    void updateEnabled();
    QLineEdit* name_;
    QSpinBox* numsteps_;
    QLineEdit *tstart_, *tend_;
    QSpinBox* tsteps_;
    QLineEdit* columns_[4];
    QCheckBox* link_;
};

class DataCreate2DDialog : public CreateDialogBase {
public:
    enum class Method { XYZ, XYFunction, Expression };
    explicit DataCreate2DDialog(Document* doc, QWidget* parent = nullptr);
    bool loadDataset(const QString& name) override;
    void setMethod(Method m);
    Method method() const;

protected:
    void apply() override;

private:
    void updateEnabled();
    QLineEdit* name_;
    QLineEdit *xexpr_, *yexpr_, *zexpr_;
    QLineEdit *xrange_[3], *yrange_[3]; // minimum, maximum, step
    QLineEdit* funcExpr_;
    QLineEdit* expr2d_;
    QCheckBox* link_;
};

class DataFilterDialog : public CreateDialogBase {
public:
    explicit DataFilterDialog(Document* doc, QWidget* parent = nullptr);
    bool loadDataset(const QString& name) override;
    // Refills the list of input datasets from the document, keeping the
    // checked ones.
    void refreshInputs();
    void setInputs(const QStringList& names);
    QStringList inputs() const;

protected:
    void apply() override;

private:
    QListWidget* inputs_;
    QLineEdit *expr_, *prefix_, *suffix_;
    QCheckBox *invert_, *replaceblanks_;
};

class DataHistogramDialog : public CreateDialogBase {
public:
    explicit DataHistogramDialog(Document* doc, QWidget* parent = nullptr);
    bool loadDataset(const QString& name) override;

protected:
    void apply() override;

private:
    QComboBox* input_;
    QLineEdit *outbins_, *outvalues_;
    QSpinBox* numbins_;
    QLineEdit *minimum_, *maximum_, *manual_;
    QCheckBox *log_, *errors_;
    QComboBox *method_, *cumulative_;
};

// Registers the dialogs above with the re-creation registry, so that the
// data editor's Edit opens them on the datasets they make.
void registerCreateDialogs();
