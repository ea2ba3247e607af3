// The text and CSV readers on 1,000,000 rows of three numbers (about 35 MB),
// in phases: reading the file, splitting and converting, and the whole
// import operation into a document. Bytes per second are those of the file.
// benchmarks/import_peers.py compares whole processes with numpy and pandas.
#include "dataimport/readcsv.h"
#include "dataimport/simpleread.h"
#include "document/document.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace {

// dataFile writes each input file into the temporary directory that main sets in g_dir, and later
// calls return the file that already exists. Every benchmark asks for its file before its timed
// loop, so writing the file is never timed. The parse benchmarks read the text once outside the
// loop and time only splitting and converting. ImportOperation times the whole operation on one
// document. Each loop adds the file's size per iteration to the bytes processed, so the reported
// rate is in file bytes.
QTemporaryDir* g_dir = nullptr;

QString dataFile(char sep) {
    const QString name = g_dir->filePath(sep == ',' ? "rows.csv" : "rows.dat");
    if (QFile::exists(name)) return name;
    // A fixed seed makes both files hold the same random values on every run.
    std::mt19937_64 rng(1);
    std::normal_distribution<double> dist(0.0, 1000.0);
    QByteArray text;
    // Reserved up front, so that building the 3 million values does not regrow the buffer.
    text.reserve(36 << 20);
    char buf[40];
    for (int r = 0; r < 1000000; ++r)
        for (int c = 0; c < 3; ++c) {
            // Six decimals per value, with the separator after the first two columns and a newline
            // after the third.
            const int n = std::snprintf(buf, sizeof buf, "%.6f%c", dist(rng), c == 2 ? '\n' : sep);
            text.append(buf, n);
        }
    QFile f(name);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return name;
}

void ReadFile(benchmark::State& state) {
    const QString name = dataFile(',');
    for (auto _ : state) {
        ImportText t = readTextFile(name, QStringLiteral("utf_8"));
        benchmark::DoNotOptimize(t.view().data());
        state.SetBytesProcessed(state.bytes_processed() + qint64(t.view().size()));
    }
}
BENCHMARK(ReadFile)->Unit(benchmark::kMillisecond);

void ParseCSV(benchmark::State& state) {
    const ImportText text = readTextFile(dataFile(','), QStringLiteral("utf_8"));
    for (auto _ : state) {
        ReadCSV reader(ImportParamsCSV{});
        reader.readText(text.view());
        NamedDatasets out;
        reader.setData(out);
        state.SetBytesProcessed(state.bytes_processed() + qint64(text.view().size()));
    }
}
BENCHMARK(ParseCSV)->Unit(benchmark::kMillisecond);

void ParseText(benchmark::State& state) {
    const ImportText text = readTextFile(dataFile(' '), QStringLiteral("utf_8"));
    for (auto _ : state) {
        SimpleRead reader(QString{});
        Stream stream(text.view());
        reader.readData(stream);
        NamedDatasets out;
        reader.setOutput(out);
        state.SetBytesProcessed(state.bytes_processed() + qint64(text.view().size()));
    }
}
BENCHMARK(ParseText)->Unit(benchmark::kMillisecond);

template <class Op, class Params> void ImportOperation(benchmark::State& state, char sep) {
    Document doc;
    Params params;
    params.setFilename(dataFile(sep));
    for (auto _ : state) {
        // A new operation on the same document in each iteration, built from the same parameters.
        doc.applyOperation(std::make_unique<Op>(params));
        state.SetBytesProcessed(state.bytes_processed() + QFile(params.filename()).size());
    }
}
void ImportCSV(benchmark::State& state) {
    ImportOperation<OperationDataImportCSV, ImportParamsCSV>(state, ',');
}
BENCHMARK(ImportCSV)->Unit(benchmark::kMillisecond);
void ImportTextFile(benchmark::State& state) {
    ImportOperation<OperationDataImport, ImportParamsSimple>(state, ' ');
}
BENCHMARK(ImportTextFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The temporary directory, with its files, is removed when dir goes out of scope at the end of
    // main.
    return 0;
}
