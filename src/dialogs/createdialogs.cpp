/*
 * Provides the dialogs that create datasets: 1D values, ranges or expressions, 2D datasets,
 * filtered datasets and histograms. A shared base builds the name field, a radio group of methods,
 * a status line and Create and Close buttons. Create runs the subclass's apply and turns any
 * thrown error into status text. Each apply reads and checks its form, checks its expressions
 * against the document while collecting logged reasons, and applies one operation. loadDataset
 * fills a dialog from an existing derived dataset, and the registry maps each recreate kind to an
 * opener that does this.
 */
#include "dialogs/createdialogs.h"

#include "datasets/dataset1d.h"
#include "derived/exprdatasets.h"
#include "derived/exproperations.h"
#include "derived/filtered.h"
#include "derived/histogram.h"
#include "dialogs/recreateregistry.h"
#include "document/datasetexpression.h"
#include "document/document.h"
#include "document/safety.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// The "CreateDialogs" context matches the QT_TRANSLATE_NOOP marks below, so tr(kColumnLabels[i])
// finds their translations.
QString tr(const char* text) {
    return QCoreApplication::translate("CreateDialogs", text);
}

// A form entry that cannot be used; the text is shown in the dialog.
class CreateFormError : public std::runtime_error {
public:
    // The QString is kept so the dialog shows the message itself, not one converted back from
    // what().
    explicit CreateFormError(const QString& msg)
        : std::runtime_error(msg.toStdString()), msg_(msg) {}
    const QString& message() const { return msg_; }

private:
    QString msg_;
};

// Gathers what the document logs while it lives: the reasons an expression
// failed.
class LogCatcher {
public:
    // The destructor disconnects, so the lambda capturing this never runs after the catcher is
    // gone; callers scope it to the one check whose reasons they want.
    explicit LogCatcher(Document* doc) {
        conn_ = QObject::connect(doc, &Document::sigLog,
                                 [this](const QString& m) { messages_ << m.trimmed(); });
    }
    ~LogCatcher() { QObject::disconnect(conn_); }
    QString text() const { return messages_.join(QLatin1Char('\n')); }

private:
    QMetaObject::Connection conn_;
    QStringList messages_;
};

// For example, this yields "Invalid expression: <logged reasons>", or just the first part when
// nothing was logged.
[[noreturn]] void failed(const LogCatcher& log, const QString& what) {
    const QString reason = log.text();
    throw CreateFormError(reason.isEmpty() ? what : what + QStringLiteral(": ") + reason);
}

// The C locale makes '.' the decimal point whatever the user's locale. Surrounding spaces are
// ignored, and anything that does not parse or is not finite is rejected.
double number(const QString& text, const QString& what) {
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        throw CreateFormError(tr("%1: \"%2\" is not a number").arg(what, text.trimmed()));
    return v;
}

// Sixteen significant digits let a loaded value print as typed, for example 0.1 as "0.1".
QString numberText(double v) {
    return QString::number(v, 'g', 16);
}

QString datasetName(QLineEdit* edit) {
    const QString name = edit->text().trimmed();
    if (name.isEmpty()) throw CreateFormError(tr("A dataset name is needed"));
    return name;
}

// The object name lets a widget be found again by name through Qt's findChild.
QLineEdit* lineEdit(const char* objectName, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(objectName));
    return e;
}

QRadioButton* radio(const QString& text, const char* objectName, QWidget* parent) {
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(QLatin1String(objectName));
    return r;
}

QSpinBox* spinBox(const char* objectName, int lo, int hi, int value, QWidget* parent) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(objectName));
    s->setRange(lo, hi);
    s->setValue(value);
    return s;
}

// Opens one dialog of the type on the named dataset.
template <class D> RecreateOpener opener() {
    // The dialog is created on the heap and deletes itself on close. If loadDataset does not
    // recognise the dataset, the dialog opens with its default fields.
    return [](Document& doc, const QString& name, QWidget* parent) {
        auto* dlg = new D(&doc, parent);
        dlg->loadDataset(name);
        dlg->show();
        dlg->raise();
    };
}

// The indices here match columns_ and kColumnLabels, and the names are the column keys of the
// expression and range datasets.
const char* const kColumns[] = {"data", "serr", "nerr", "perr"};
const char* const kColumnLabels[] = {QT_TRANSLATE_NOOP("CreateDialogs", "&Values"),
                                     QT_TRANSLATE_NOOP("CreateDialogs", "&Symmetric error"),
                                     QT_TRANSLATE_NOOP("CreateDialogs", "&Negative error"),
                                     QT_TRANSLATE_NOOP("CreateDialogs", "&Positive error")};

// Largest grid the dialogs make, per axis and in all.
constexpr double kMaxAxisPoints = 100000;
// apply checks the number of points per axis and the whole x by y grid against these limits.
constexpr double kMaxGridPoints = 1e7;

} // namespace

// ---------------------------------------------------------------- base

CreateDialogBase::CreateDialogBase(Document* doc, const QString& title, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowCloseButtonHint), doc_(doc) {
    // The dialogs are created with new and are never deleted elsewhere in this code, so closing
    // one frees it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    auto* top = new QVBoxLayout(this);
    body_ = new QVBoxLayout;
    top->addLayout(body_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    // The status can contain user expressions, which plain text shows literally.
    status_->setTextFormat(Qt::PlainText);
    top->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    create_ = new QPushButton(tr("C&reate"), this);
    create_->setObjectName(QStringLiteral("createbutton"));
    create_->setDefault(true);
    auto* close = new QPushButton(tr("&Close"), this);
    close->setObjectName(QStringLiteral("closebutton"));
    buttons->addWidget(create_);
    buttons->addWidget(close);
    top->addLayout(buttons);
    // Only the status line reports the outcome; the returned bool is ignored here.
    connect(create_, &QPushButton::clicked, this, [this] { create(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

QString CreateDialogBase::statusText() const {
    return statusFull_;
}

QLineEdit* CreateDialogBase::addNameField() {
    auto* form = new QFormLayout;
    QLineEdit* name = lineEdit("name", this);
    form->addRow(tr("&Name"), name);
    body_->addLayout(form);
    return name;
}

void CreateDialogBase::addMethodChoice(
    const std::vector<std::pair<QString, const char*>>& methods, std::function<void()> onChange) {
    auto* box = new QGroupBox(tr("Method"), this);
    auto* layout = new QVBoxLayout(box);
    methods_ = new QButtonGroup(this);
    for (const auto& [text, objectName] : methods) {
        QRadioButton* r = radio(text, objectName, box);
        layout->addWidget(r);
        // Each button's id is the count of buttons before it, so ids run 0, 1, 2 in the order
        // given, matching the Method enums that are cast from methodIndex.
        methods_->addButton(r, methods_->buttons().size());
    }
    // At least one method must be passed, since button 0 is checked at once.
    methods_->button(0)->setChecked(true);
    // idToggled fires for both the button being unchecked and the one being checked, so filtering
    // on checked runs onChange once per switch.
    connect(methods_, &QButtonGroup::idToggled, this, [onChange](int, bool checked) {
        if (checked) onChange();
    });
    body_->addWidget(box);
}

int CreateDialogBase::methodIndex() const {
    // checkedId returns -1 when no button is checked, which is read as method 0.
    return std::max(methods_->checkedId(), 0);
}

void CreateDialogBase::setMethodIndex(int index) {
    // An index with no button is ignored.
    if (QAbstractButton* b = methods_->button(index)) b->setChecked(true);
}

QCheckBox* CreateDialogBase::addLinkBox() {
    auto* link = new QCheckBox(tr("&Link dataset to expressions"), this);
    link->setObjectName(QStringLiteral("link"));
    body_->addWidget(link);
    return link;
}

void CreateDialogBase::setStatus(const QString& text) {
    statusFull_ = text;
    // a pasted expression can be any length: the line shows its start, the
    // tooltip all of it
    constexpr int kShown = 400;
    // A 500-character text, for example, shows its first 400 characters and an ellipsis; the
    // tooltip holds up to 20000 characters.
    status_->setText(text.size() > kShown ? text.left(kShown) + QChar(0x2026) : text);
    status_->setToolTip(text.size() > kShown ? text.left(20000) : QString());
}

// CreateFormError derives from std::runtime_error, so it must be caught before the final
// std::exception handler. The result is true only when apply threw nothing.
bool CreateDialogBase::create() {
    QString error;
    try {
        if (!doc_) throw CreateFormError(tr("The document is closed"));
        apply();
    } catch (const CreateFormError& e) {
        error = e.message();
    } catch (const DatasetException& e) {
        error = e.message();
    } catch (const SafeEvalException& e) {
        error = e.message();
    } catch (const CodeParseError& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (error.isEmpty()) {
        setStatus(tr("Created dataset"));
        return true;
    }
    setStatus(tr("Error: %1").arg(error));
    return false;
}

// ---------------------------------------------------------------- 1D

DataCreateDialog::DataCreateDialog(Document* doc, QWidget* parent)
    : CreateDialogBase(doc, tr("Create dataset"), parent) {
    name_ = addNameField();
    addMethodChoice({{tr("&Value or range"), "valueradio"},
                     {tr("&Parametric"), "parametricradio"},
                     {tr("&Expression"), "expressionradio"}},
                    [this] { updateEnabled(); });

    auto* params = new QFormLayout;
    numsteps_ = spinBox("numsteps", 0, 10000000, 100, this);
    params->addRow(tr("Number of &steps"), numsteps_);
    tstart_ = lineEdit("tstart", this);
    tstart_->setText(QStringLiteral("0"));
    tend_ = lineEdit("tend", this);
    tend_->setText(QStringLiteral("1"));
    tsteps_ = spinBox("tsteps", 1, 10000000, 100, this);
    params->addRow(tr("t &from"), tstart_);
    params->addRow(tr("t &to"), tend_);
    params->addRow(tr("t st&eps"), tsteps_);
    body()->addLayout(params);

    auto* cols = new QFormLayout;
    for (int i = 0; i < 4; ++i) {
        // This gives object names col_data, col_serr, col_nerr and col_perr.
        columns_[i] = lineEdit((std::string("col_") + kColumns[i]).c_str(), this);
        cols->addRow(tr(kColumnLabels[i]), columns_[i]);
    }
    body()->addLayout(cols);
    link_ = addLinkBox();
    // This sets the initial enabled state; later changes come through the radio group's callback.
    updateEnabled();
}

void DataCreateDialog::setMethod(Method m) {
    setMethodIndex(int(m));
}

DataCreateDialog::Method DataCreateDialog::method() const {
    return Method(methodIndex());
}

void DataCreateDialog::updateEnabled() {
    const Method m = method();
    numsteps_->setEnabled(m == Method::ValueOrRange);
    for (QWidget* w : {static_cast<QWidget*>(tstart_), static_cast<QWidget*>(tend_),
                       static_cast<QWidget*>(tsteps_)})
        w->setEnabled(m == Method::Parametric);
}

bool DataCreateDialog::loadDataset(const QString& name) {
    auto ds = doc()->findData(name);
    if (auto* e = dynamic_cast<const DatasetExpression*>(ds.get())) {
        // A set parametric range means the dataset is parametric.
        setMethod(e->parametric() ? Method::Parametric : Method::Expression);
        if (const auto& p = e->parametric()) {
            tstart_->setText(numberText(p->t0));
            tend_->setText(numberText(p->t1));
            tsteps_->setValue(p->n);
        }
        for (int i = 0; i < 4; ++i)
            columns_[i]->setText(e->expr(QLatin1String(kColumns[i])));
    } else if (auto* r = dynamic_cast<const DatasetRange*>(ds.get())) {
        setMethod(Method::ValueOrRange);
        numsteps_->setValue(r->numsteps());
        for (int i = 0; i < 4; ++i) {
            // A range whose ends are equal is shown as one number, so {1, 1} gives "1" and {0, 10}
            // gives "0:10"; a missing column is left blank.
            auto it = r->ranges().find(QLatin1String(kColumns[i]));
            if (it == r->ranges().end())
                columns_[i]->clear();
            else if (it->second.first == it->second.second)
                columns_[i]->setText(numberText(it->second.first));
            else
                columns_[i]->setText(numberText(it->second.first) + QLatin1Char(':') +
                                     numberText(it->second.second));
        }
    } else {
        return false;
    }
    name_->setText(name);
    // A loaded dataset is linked, so re-creating it keeps the link by default.
    link_->setChecked(true);
    return true;
}

void DataCreateDialog::apply() {
    const QString name = datasetName(name_);
    const bool linked = link_->isChecked();
    // The values column is required by every method, even though the other columns may be empty.
    if (columns_[0]->text().trimmed().isEmpty()) throw CreateFormError(tr("The values are needed"));

    if (method() == Method::ValueOrRange) {
        std::map<QString, DatasetRange::Pair> parts;
        for (int i = 0; i < 4; ++i) {
            const QString text = columns_[i]->text().trimmed();
            if (text.isEmpty()) continue;
            // The label without its mnemonic is used in messages, so "&Values" becomes "Values".
            const QString what = tr(kColumnLabels[i]).remove(QLatin1Char('&'));
            // "5" gives a = b = 5, "0:10" gives 0 and 10, and "1:2:3" is rejected.
            const QStringList ends = text.split(QLatin1Char(':'));
            if (ends.size() > 2)
                throw CreateFormError(
                    tr("%1: \"%2\" is not a number or a range a:b").arg(what, text));
            const double a = number(ends.front(), what);
            const double b = ends.size() == 2 ? number(ends.back(), what) : a;
            parts[QLatin1String(kColumns[i])] = {a, b};
        }
        // Ranges are plain numbers, so no expression check is needed before applying.
        doc()->apply(
            std::make_unique<OperationDatasetCreateRange>(name, numsteps_->value(), parts, linked));
        return;
    }

    std::map<QString, QString> parts;
    for (int i = 0; i < 4; ++i) {
        const QString text = columns_[i]->text().trimmed();
        if (!text.isEmpty()) parts[QLatin1String(kColumns[i])] = text;
    }
    std::optional<OperationDatasetCreateExpression::Parametric> parametric;
    if (method() == Method::Parametric)
        parametric = OperationDatasetCreateExpression::Parametric{
            number(tstart_->text(), tr("t from")), number(tend_->text(), tr("t to")),
            tsteps_->value()};
    auto op = std::make_unique<OperationDatasetCreateExpression>(name, parts, linked, parametric);
    {
        // Only messages logged while validating are gathered, because the catcher ends at the
        // closing brace.
        LogCatcher log(doc());
        if (!op->validateExpression(*doc())) failed(log, tr("Invalid expression"));
    }
    doc()->apply(std::move(op));
}

// ---------------------------------------------------------------- 2D

DataCreate2DDialog::DataCreate2DDialog(Document* doc, QWidget* parent)
    : CreateDialogBase(doc, tr("Create 2D dataset"), parent) {
    name_ = addNameField();
    addMethodChoice({{tr("From x, y and z &datasets"), "xyzradio"},
                     {tr("z as a &function of x and y"), "functionradio"},
                     {tr("From an &expression of 2D datasets"), "expressionradio"}},
                    [this] { updateEnabled(); });

    auto* fields = new QFormLayout;
    xexpr_ = lineEdit("xexpr", this);
    yexpr_ = lineEdit("yexpr", this);
    zexpr_ = lineEdit("zexpr", this);
    fields->addRow(tr("&x values"), xexpr_);
    fields->addRow(tr("&y values"), yexpr_);
    fields->addRow(tr("&z values"), zexpr_);
    const char* const xnames[] = {"xmin", "xmax", "xstep"};
    const char* const ynames[] = {"ymin", "ymax", "ystep"};
    const char* const defaults[] = {"0", "1", "0.1"};
    auto* xrow = new QHBoxLayout;
    auto* yrow = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        xrange_[i] = lineEdit(xnames[i], this);
        yrange_[i] = lineEdit(ynames[i], this);
        xrange_[i]->setText(QLatin1String(defaults[i]));
        yrange_[i]->setText(QLatin1String(defaults[i]));
        xrow->addWidget(xrange_[i]);
        yrow->addWidget(yrange_[i]);
    }
    fields->addRow(tr("x minimum, maximum, step"), xrow);
    fields->addRow(tr("y minimum, maximum, step"), yrow);
    funcExpr_ = lineEdit("funcexpr", this);
    fields->addRow(tr("z = f(x, y)"), funcExpr_);
    expr2d_ = lineEdit("expr2d", this);
    fields->addRow(tr("2D e&xpression"), expr2d_);
    body()->addLayout(fields);
    link_ = addLinkBox();
    updateEnabled();
}

void DataCreate2DDialog::setMethod(Method m) {
    setMethodIndex(int(m));
}

DataCreate2DDialog::Method DataCreate2DDialog::method() const {
    return Method(methodIndex());
}

void DataCreate2DDialog::updateEnabled() {
    const Method m = method();
    for (QLineEdit* e : {xexpr_, yexpr_, zexpr_})
        e->setEnabled(m == Method::XYZ);
    for (int i = 0; i < 3; ++i) {
        xrange_[i]->setEnabled(m == Method::XYFunction);
        yrange_[i]->setEnabled(m == Method::XYFunction);
    }
    funcExpr_->setEnabled(m == Method::XYFunction);
    expr2d_->setEnabled(m == Method::Expression);
}

bool DataCreate2DDialog::loadDataset(const QString& name) {
    auto ds = doc()->findData(name);
    if (auto* e = dynamic_cast<const Dataset2DXYZExpression*>(ds.get())) {
        setMethod(Method::XYZ);
        xexpr_->setText(e->exprx());
        yexpr_->setText(e->expry());
        zexpr_->setText(e->exprz());
    } else if (auto* f = dynamic_cast<const Dataset2DXYFunc*>(ds.get())) {
        setMethod(Method::XYFunction);
        // Each GridStep holds the minimum, maximum and step, in that order.
        const double xs[] = {std::get<0>(f->xstep()), std::get<1>(f->xstep()),
                             std::get<2>(f->xstep())};
        const double ys[] = {std::get<0>(f->ystep()), std::get<1>(f->ystep()),
                             std::get<2>(f->ystep())};
        for (int i = 0; i < 3; ++i) {
            xrange_[i]->setText(numberText(xs[i]));
            yrange_[i]->setText(numberText(ys[i]));
        }
        funcExpr_->setText(f->expr());
    } else if (auto* x = dynamic_cast<const Dataset2DExpression*>(ds.get())) {
        setMethod(Method::Expression);
        expr2d_->setText(x->expr());
    } else {
        return false;
    }
    name_->setText(name);
    link_->setChecked(true);
    return true;
}

void DataCreate2DDialog::apply() {
    const QString name = datasetName(name_);
    const bool linked = link_->isChecked();
    std::unique_ptr<OperationDataset2DCreate> op;
    switch (method()) {
    case Method::XYZ:
        for (QLineEdit* e : {xexpr_, yexpr_, zexpr_})
            if (e->text().trimmed().isEmpty())
                throw CreateFormError(tr("The x, y and z values are needed"));
        op = std::make_unique<OperationDataset2DCreateExpressionXYZ>(
            name, xexpr_->text().trimmed(), yexpr_->text().trimmed(), zexpr_->text().trimmed(),
            linked);
        break;
    case Method::XYFunction: {
        if (funcExpr_->text().trimmed().isEmpty())
            throw CreateFormError(tr("The function of x and y is needed"));
        const char* const axes[] = {"x", "y"};
        GridStep steps[2];
        for (int a = 0; a < 2; ++a) {
            QLineEdit* const* r = a == 0 ? xrange_ : yrange_;
            const double lo = number(r[0]->text(), tr("%1 minimum").arg(QLatin1String(axes[a])));
            const double hi = number(r[1]->text(), tr("%1 maximum").arg(QLatin1String(axes[a])));
            const double st = number(r[2]->text(), tr("%1 step").arg(QLatin1String(axes[a])));
            // The negated comparisons reject a zero or negative step and a maximum below the
            // minimum.
            if (!(st > 0) || !(hi >= lo))
                throw CreateFormError(
                    tr("The %1 step must be positive and the maximum not below the minimum")
                        .arg(QLatin1String(axes[a])));
            // For example, 0 to 1 in steps of 0.1 gives 11 points on that axis.
            if ((hi - lo) / st + 1 > kMaxAxisPoints)
                throw CreateFormError(tr("Too many %1 steps").arg(QLatin1String(axes[a])));
            steps[a] = GridStep{lo, hi, st};
        }
        // The grid is the product of both axes, so 11 by 11 gives 121 points.
        const double points =
            ((std::get<1>(steps[0]) - std::get<0>(steps[0])) / std::get<2>(steps[0]) + 1) *
            ((std::get<1>(steps[1]) - std::get<0>(steps[1])) / std::get<2>(steps[1]) + 1);
        if (points > kMaxGridPoints) throw CreateFormError(tr("Too many grid points"));
        op = std::make_unique<OperationDataset2DXYFunc>(name, steps[0], steps[1],
                                                        funcExpr_->text().trimmed(), linked);
        break;
    }
    case Method::Expression:
        if (expr2d_->text().trimmed().isEmpty())
            throw CreateFormError(tr("The expression is needed"));
        op = std::make_unique<OperationDataset2DCreateExpression>(name, expr2d_->text().trimmed(),
                                                                  linked);
        break;
    }
    {
        LogCatcher log(doc());
        try {
            // Here a failed check arrives as a DatasetException and becomes a form error carrying
            // the logged reasons; other exceptions pass on to create().
            op->validateExpression(*doc());
        } catch (const DatasetException& e) {
            failed(log, e.message());
        }
    }
    doc()->apply(std::move(op));
}

// ---------------------------------------------------------------- filter

DataFilterDialog::DataFilterDialog(Document* doc, QWidget* parent)
    : CreateDialogBase(doc, tr("Filter data"), parent) {
    body()->addWidget(new QLabel(tr("&Input datasets"), this));
    inputs_ = new QListWidget(this);
    inputs_->setObjectName(QStringLiteral("inputs"));
    body()->addWidget(inputs_);
    auto* form = new QFormLayout;
    expr_ = lineEdit("filterexpr", this);
    prefix_ = lineEdit("prefix", this);
    suffix_ = lineEdit("suffix", this);
    suffix_->setText(QStringLiteral("_filtered"));
    form->addRow(tr("&Filter expression"), expr_);
    form->addRow(tr("Output &prefix"), prefix_);
    form->addRow(tr("Output &suffix"), suffix_);
    body()->addLayout(form);
    invert_ = new QCheckBox(tr("In&vert filter"), this);
    invert_->setObjectName(QStringLiteral("invert"));
    replaceblanks_ = new QCheckBox(tr("&Replace filtered values by blanks"), this);
    replaceblanks_->setObjectName(QStringLiteral("replaceblanks"));
    body()->addWidget(invert_);
    body()->addWidget(replaceblanks_);
    refreshInputs();
    // The input list is rebuilt whenever the document changes, keeping the ticked names that still
    // exist.
    connect(doc, &Document::signalModified, this, [this] { refreshInputs(); });
}

void DataFilterDialog::refreshInputs() {
    // The ticked names are read before the list is cleared so the rebuild can restore them.
    const QStringList checked = inputs();
    inputs_->clear();
    if (!doc()) return;
    for (const QString& n : doc()->datasetNames()) {
        auto ds = doc()->findData(n);
        // Only 1D datasets can be filtered, so other datasets are not listed.
        if (!ds || ds->dimensions() != 1) continue;
        auto* item = new QListWidgetItem(n, inputs_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(checked.contains(n) ? Qt::Checked : Qt::Unchecked);
    }
}

void DataFilterDialog::setInputs(const QStringList& names) {
    for (int i = 0; i < inputs_->count(); ++i)
        inputs_->item(i)->setCheckState(names.contains(inputs_->item(i)->text()) ? Qt::Checked
                                                                                 : Qt::Unchecked);
}

QStringList DataFilterDialog::inputs() const {
    QStringList names;
    for (int i = 0; i < inputs_->count(); ++i)
        if (inputs_->item(i)->checkState() == Qt::Checked) names << inputs_->item(i)->text();
    return names;
}

bool DataFilterDialog::loadDataset(const QString& name) {
    auto* f = dynamic_cast<const DatasetFiltered*>(doc()->findData(name).get());
    if (!f) return false;
    const DatasetFilterGenerator& g = *f->generator();
    // The list is refreshed first so the generator's input names can be ticked.
    refreshInputs();
    setInputs(g.indatasets());
    expr_->setText(g.inexpr());
    prefix_->setText(g.prefix());
    suffix_->setText(g.suffix());
    invert_->setChecked(g.invert());
    replaceblanks_->setChecked(g.replaceblanks());
    return true;
}

void DataFilterDialog::apply() {
    const QStringList names = inputs();
    if (names.isEmpty()) throw CreateFormError(tr("No input datasets are selected"));
    const QString expr = expr_->text().trimmed();
    if (expr.isEmpty()) throw CreateFormError(tr("The filter expression is needed"));
    const QString prefix = prefix_->text().trimmed(), suffix = suffix_->text().trimmed();
    if (prefix.isEmpty() && suffix.isEmpty())
        throw CreateFormError(tr("Prefix and/or suffix must be given"));
    auto op = std::make_unique<OperationDatasetsFilter>(
        expr, names, prefix, suffix, invert_->isChecked(), replaceblanks_->isChecked());
    // check returns every problem found, and they are shown together, one per line.
    const QStringList problems = op->check(*doc());
    if (!problems.isEmpty()) throw CreateFormError(problems.join(QLatin1Char('\n')));
    doc()->apply(std::move(op));
}

// ---------------------------------------------------------------- histogram

DataHistogramDialog::DataHistogramDialog(Document* doc, QWidget* parent)
    : CreateDialogBase(doc, tr("Histogram data"), parent) {
    auto* form = new QFormLayout;
    input_ = new QComboBox(this);
    input_->setObjectName(QStringLiteral("input"));
    // The combo is editable so an expression can be typed as well as a dataset chosen.
    input_->setEditable(true);
    input_->addItems(doc->datasetNames());
    // The input starts empty, so the output names stay empty until an input is given.
    input_->setCurrentText(QString());
    outbins_ = lineEdit("outbins", this);
    outvalues_ = lineEdit("outvalues", this);
    form->addRow(tr("&Input dataset or expression"), input_);
    form->addRow(tr("Output &bin positions"), outbins_);
    form->addRow(tr("Output &values"), outvalues_);
    numbins_ = spinBox("numbins", 1, 1000000, 10, this);
    minimum_ = lineEdit("minimum", this);
    maximum_ = lineEdit("maximum", this);
    minimum_->setPlaceholderText(tr("Auto"));
    maximum_->setPlaceholderText(tr("Auto"));
    log_ = new QCheckBox(tr("&Logarithmic bins"), this);
    log_->setObjectName(QStringLiteral("log"));
    manual_ = lineEdit("manual", this);
    manual_->setPlaceholderText(tr("Bin edges, separated by spaces or commas"));
    form->addRow(tr("&Number of bins"), numbins_);
    form->addRow(tr("M&inimum"), minimum_);
    form->addRow(tr("M&aximum"), maximum_);
    form->addRow(QString(), log_);
    form->addRow(tr("&Manual bins"), manual_);
    method_ = new QComboBox(this);
    method_->setObjectName(QStringLiteral("method"));
    method_->addItem(tr("Counts"), QStringLiteral("counts"));
    method_->addItem(tr("Density"), QStringLiteral("density"));
    method_->addItem(tr("Fractions"), QStringLiteral("fractions"));
    cumulative_ = new QComboBox(this);
    cumulative_->setObjectName(QStringLiteral("cumulative"));
    cumulative_->addItem(tr("None"), QStringLiteral("none"));
    cumulative_->addItem(tr("Small to large"), QStringLiteral("smalltolarge"));
    cumulative_->addItem(tr("Large to small"), QStringLiteral("largetosmall"));
    form->addRow(tr("Me&thod"), method_);
    form->addRow(tr("&Cumulative"), cumulative_);
    errors_ = new QCheckBox(tr("Calculate &errors"), this);
    errors_->setObjectName(QStringLiteral("errors"));
    form->addRow(QString(), errors_);
    body()->addLayout(form);
    connect(doc, &Document::signalModified, this, [this] {
        if (!this->doc()) return;
        const QString text = input_->currentText();
        // Blocking signals keeps clear and addItems from firing currentTextChanged and renaming
        // the outputs; the typed text is then restored.
        const QSignalBlocker block(input_);
        input_->clear();
        input_->addItems(this->doc()->datasetNames());
        input_->setCurrentText(text);
    });
    // the outputs follow the input until they are typed in
    connect(input_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        // QLineEdit::setText clears the modified flag, so the outputs keep following until the
        // user types in one of them. Input "x" gives "x_bins" and "x_values".
        if (outbins_->isModified() || outvalues_->isModified()) return;
        const QString base = t.trimmed();
        outbins_->setText(base.isEmpty() ? QString() : base + QStringLiteral("_bins"));
        outvalues_->setText(base.isEmpty() ? QString() : base + QStringLiteral("_values"));
    });
}

bool DataHistogramDialog::loadDataset(const QString& name) {
    auto* h = dynamic_cast<const DatasetHistoBase*>(doc()->findData(name).get());
    if (!h) return false;
    const DatasetHistoGenerator& g = *h->generator();
    input_->setCurrentText(g.inexpr());
    const auto nameOf = [this](const std::weak_ptr<DatasetBase>& w) {
        auto ds = w.lock();
        return ds ? doc()->datasetName(ds.get()) : QString();
    };
    outbins_->setText(nameOf(g.binsds));
    outvalues_->setText(nameOf(g.valuesds));
    // setText cleared the flag, so one output is marked modified to stop the loaded names being
    // replaced; the check above treats either flag as enough.
    outbins_->setModified(true);
    const auto& p = g.binparams();
    numbins_->setValue(p.numbins);
    // An absent bound becomes empty text, which apply reads back as Auto.
    minimum_->setText(p.minimum ? numberText(*p.minimum) : QString());
    maximum_->setText(p.maximum ? numberText(*p.maximum) : QString());
    log_->setChecked(p.logarithmic);
    QStringList edges;
    if (g.binmanual())
        for (double e : *g.binmanual())
            edges << numberText(e);
    manual_->setText(edges.join(QStringLiteral(", ")));
    // The combo items carry the same key strings that the generator returns, so findData locates
    // them.
    method_->setCurrentIndex(method_->findData(g.methodName()));
    cumulative_->setCurrentIndex(cumulative_->findData(g.cumulativeName()));
    errors_->setChecked(g.errors());
    return true;
}

void DataHistogramDialog::apply() {
    const QString inexpr = input_->currentText().trimmed();
    if (inexpr.isEmpty()) throw CreateFormError(tr("The input dataset is needed"));
    const QString bins = outbins_->text().trimmed(), values = outvalues_->text().trimmed();
    if (bins.isEmpty() && values.isEmpty())
        throw CreateFormError(tr("An output dataset name is needed"));
    // Both names empty was rejected above, so this rejects two equal non-empty names; one empty
    // name is allowed.
    if (bins == values) throw CreateFormError(tr("The two outputs need different names"));

    DatasetHistoGenerator::BinParams params;
    params.numbins = numbins_->value();
    // Empty text or "auto" in any case leaves the bound absent.
    if (!minimum_->text().trimmed().isEmpty() &&
        minimum_->text().trimmed().compare(QLatin1String("auto"), Qt::CaseInsensitive) != 0)
        params.minimum = number(minimum_->text(), tr("Minimum"));
    if (!maximum_->text().trimmed().isEmpty() &&
        maximum_->text().trimmed().compare(QLatin1String("auto"), Qt::CaseInsensitive) != 0)
        params.maximum = number(maximum_->text(), tr("Maximum"));
    params.logarithmic = log_->isChecked();
    std::optional<std::vector<double>> manual;
    const QStringList edges =
        manual_->text().split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    if (!edges.isEmpty()) {
        if (edges.size() > 1000000) throw CreateFormError(tr("Too many manual bins"));
        manual.emplace();
        for (const QString& e : edges)
            manual->push_back(number(e, tr("Manual bins")));
    }
    {
        // The input is evaluated once so that an invalid expression fails here, with its logged
        // reasons, before the operation is applied.
        LogCatcher log(doc());
        auto ds = std::dynamic_pointer_cast<Dataset1DBase>(
            evalDatasetExpression(doc(), inexpr, QStringLiteral("numeric"), 1));
        if (!ds) failed(log, tr("Invalid input expression"));
    }
    // The method and cumulative keys are passed as strings and parsed by the generator's
    // constructor.
    doc()->apply(std::make_unique<OperationDatasetHistogram>(
        inexpr, bins, values, std::move(manual), params, method_->currentData().toString(),
        cumulative_->currentData().toString(), errors_->isChecked()));
}

// ---------------------------------------------------------------- registry

void registerCreateDialogs() {
    registerRecreateDialog(RecreateDialog::DataCreate, opener<DataCreateDialog>());
    registerRecreateDialog(RecreateDialog::DataCreate2D, opener<DataCreate2DDialog>());
    registerRecreateDialog(RecreateDialog::Filter, opener<DataFilterDialog>());
    registerRecreateDialog(RecreateDialog::Histogram, opener<DataHistogramDialog>());
}
