// Evaluation of a function of one variable (and optional named parameters)
// in a document's environment, as the function plotter and the fit widget
// need it: the expression is compiled once with the document's safety
// check, and an untrusted document's expression runs in the sealed
// evaluator like every other expression of that document.
#pragma once

#include <QString>

#include <memory>
#include <utility>
#include <vector>

class Document;

class FunctionEvaluator {
public:
    // Compiles expr with the document's checks; a refused or broken
    // expression leaves the evaluator unusable, with the reason in
    // compileError(). Nothing is logged: callers decide how often to tell.
    FunctionEvaluator(Document* doc, const QString& expr);
    ~FunctionEvaluator();
    FunctionEvaluator(const FunctionEvaluator&) = delete;
    FunctionEvaluator& operator=(const FunctionEvaluator&) = delete;

    bool usable() const;
    QString compileError() const;

    // Whether a parameter may be bound under that name: a plain name of the
    // language, not one of its keywords, no leading underscore and no name
    // the environment itself needs or refuses.
    static bool validName(const QString& name);

    struct Result {
        bool ok = false;
        std::vector<double> values; // one per sample
        QString error;              // why not, when not ok
    };
    // The values with `variable` bound to the samples and each parameter
    // bound by name. A constant result is spread over the samples; a
    // result of another shape or one that is not numbers is an error.
    Result evaluate(const QString& variable, const std::vector<double>& samples,
                    const std::vector<std::pair<QString, double>>& params = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
