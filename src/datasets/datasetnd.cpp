#include "datasets/datasetnd.h"

#include "datasets/datasetutils.h"
#include "utils/value.h"
#include "utils/translate.h"

#include <QTextStream>

#include <functional>

namespace {

constexpr const TrContext& tr = trctx::Datasets;

using Formatter = std::function<QString(double)>;

// A one-dimensional array is its values on one line without a newline, a
// two-dimensional one a line per row, a higher one the text of each
// sub-array followed by an empty line; a single value ends with a newline.
void nestedText(QString& out, const double* v, const std::size_t* shape, std::size_t ndim,
                const Formatter& fmt, const QString& join) {
    if (ndim == 0) {
        out += fmt(*v) + QLatin1Char('\n');
        return;
    }
    if (ndim == 1) {
        for (std::size_t i = 0; i < shape[0]; ++i) {
            if (i)
                out += join;
            out += fmt(v[i]);
        }
        return;
    }
    std::size_t stride = 1;
    for (std::size_t d = 1; d < ndim; ++d)
        stride *= shape[d];
    for (std::size_t i = 0; i < shape[0]; ++i) {
        nestedText(out, v + i * stride, shape + 1, ndim - 1, fmt, join);
        out += QLatin1Char('\n');
    }
}

} // namespace

QString DatasetNDBase::dstype() const {
    return tr("nD");
}

NDArray DatasetNDBase::data() const {
    updateValues();
    return data_;
}

QString DatasetNDBase::userSize() const {
    QStringList dims;
    const NDArray d0 = data();
    for (std::size_t d : d0.shape())
        dims << QString::number(d);
    return dims.join(QChar(0x00d7));
}

QString DatasetNDBase::description() const {
    return tr("ND (%1), numeric").arg(userSize());
}

QString DatasetNDBase::userPreview() const {
    const NDArray d = data();
    return numericPreview(d.data(), d.size());
}

QString DatasetNDBase::datasetAsText(const QString& fmt, const QString& join) const {
    const NDArray d = data();
    QString out;
    nestedText(
        out, d.data(), d.shape().data(), d.ndim(),
        [&fmt](double v) { return formatNumberUser(fmt, v); }, join);
    return out;
}

std::shared_ptr<DatasetBase> DatasetNDBase::returnCopy() const {
    return std::make_shared<DatasetND>(data().copy());
}

DatasetND::DatasetND(const NDArray& data) {
    data_ = data.isNull() ? NDArray(Column(std::size_t(0))) : data;
}

std::shared_ptr<DatasetND> DatasetND::fromValue(const Value& data) {
    const QString msg = tr("Data cannot be converted to an N-D array");
    if (!data.isSequence())
        throw DatasetValueError(msg);
    try {
        return std::make_shared<DatasetND>(NDArray(data));
    } catch (const DatasetException&) {
        throw DatasetValueError(msg);
    }
}

void DatasetND::saveDataDumpToText(QTextStream& stream, const QString& name) const {
    stream << "ImportStringND(" << Value(name).repr() << ", '''\n";
    const auto& shape = data_.shape();
    // the shape is given where the text alone would read back differently:
    // a leading dimension of 1, no values at all, or a single value
    if (shape.empty() || shape[0] == 1 || data_.size() == 0) {
        QString line = QStringLiteral("shape");
        for (std::size_t d : shape)
            line += QLatin1Char(' ') + QString::number(d);
        stream << line << '\n';
    }
    QString text;
    nestedText(
        text, data_.data(), shape.data(), shape.size(),
        [](double v) { return formatNumberShortest(v); }, QStringLiteral(" "));
    stream << text << "''')\n";
}
