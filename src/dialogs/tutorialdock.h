// The tutorial: a dock beside the plot that walks a new user through the
// first steps, one page at a time.
#pragma once

#include <QDockWidget>
#include <QStringList>

class QLabel;
class QPushButton;

class TutorialDock : public QDockWidget {
    Q_OBJECT
public:
    explicit TutorialDock(QWidget* parent = nullptr);

    int step() const { return step_; }
    int stepCount() const { return int(steps_.size()); }
    void setStep(int step);

private:
    QStringList steps_;
    int step_ = 0;
    QLabel* text_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
};
