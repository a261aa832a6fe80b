// The status window on Qt Widgets: the facts in a grid, the newest value
// large, the plot painted by hand, and the newest lines below.

#include "shell/status_window_qt.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFont>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace scrivlet {
namespace {

// How often the window asks for a new picture: smooth enough to watch, and
// never more work than the display can show.
constexpr int kRefreshMilliseconds = 250;

// Escapes a plain value for the rich-text fact labels, so that a value holding < or & shows as
// written rather than as markup.
QString Html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// The readings against time: one bar per second from its least to its
// greatest value, and a line through the last value of each second.
class PlotWidget final : public QWidget {
 public:
  PlotWidget() {
    setObjectName(QStringLiteral("plot"));
    setMinimumSize(420, 180);
  }

  void SetPicture(const StatusPicture& picture) {
    bars_ = picture.bars;
    // A window of zero or less falls back to 600 seconds, so x() never divides by zero.
    window_seconds_ = picture.window_seconds > 0 ? picture.window_seconds : 600;
    window_label_ = QString::fromStdString(picture.window_label);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QFontMetrics metrics(font());
    // The left margin fits the widest scale text expected, "-000000.00", plus 8 pixels; the area's
    // bottom leaves one text row for the time labels under it.
    const int left = metrics.horizontalAdvance(QStringLiteral("-000000.00")) + 8;
    const QRect area(left, 6, width() - left - 8, height() - metrics.height() - 14);
    painter.setPen(QColor(0xb0, 0xb0, 0xb0));
    painter.drawRect(area);
    painter.setPen(Qt::darkGray);
    painter.drawText(QRect(area.left(), area.bottom() + 4, area.width(), metrics.height()),
                     Qt::AlignLeft, window_label_);
    painter.drawText(QRect(area.left(), area.bottom() + 4, area.width(), metrics.height()),
                     Qt::AlignRight, QStringLiteral("now"));
    // The frame and time labels are drawn even with no readings; the scale and the curves need at
    // least one bar and an area of at least 2 by 2 pixels.
    if (bars_.empty() || area.width() < 2 || area.height() < 2) return;

    // For bars spanning 10 to 12 the range is 9.9 to 12.1; for a flat series at 5 it is 4 to 6.
    // Either way high exceeds low, so y() never divides by zero.
    const auto [low, high] = PlotRangeOf(bars_);
    painter.drawText(QRect(0, area.top(), left - 6, metrics.height()), Qt::AlignRight,
                     QString::number(high, 'g', 6));
    painter.drawText(QRect(0, area.bottom() - metrics.height(), left - 6, metrics.height()),
                     Qt::AlignRight, QString::number(low, 'g', 6));

    // Now lands on the right edge and window_seconds ago on the left: with a window of 600 and an
    // area 501 wide, 300 seconds ago is 250 pixels left of the right edge.
    const auto x = [&](double seconds_ago) {
      return area.right() - seconds_ago / window_seconds_ * (area.width() - 1);
    };
    // Screen y grows downward, so the lowest value maps to the area's bottom and the highest to
    // its top.
    const auto y = [&](double value) {
      return area.bottom() - (value - low) / (high - low) * (area.height() - 1);
    };
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(0x90, 0xb8, 0xe8), 2));
    for (const StatusPicture::Bar& bar : bars_) {
      // A second with a single value, or all alike, gets no bar; only the trace shows it.
      if (bar.max > bar.min)
        painter.drawLine(QPointF(x(bar.seconds_ago), y(bar.min)),
                         QPointF(x(bar.seconds_ago), y(bar.max)));
    }
    QPainterPath path;
    path.moveTo(x(bars_.front().seconds_ago), y(bars_.front().last));
    for (const StatusPicture::Bar& bar : bars_) path.lineTo(x(bar.seconds_ago), y(bar.last));
    painter.setPen(QPen(QColor(0x10, 0x50, 0xb0), 2));
    painter.drawPath(path);
    painter.setBrush(QColor(0x10, 0x50, 0xb0));
    painter.drawEllipse(QPointF(x(bars_.back().seconds_ago), y(bars_.back().last)), 3, 3);
  }

 private:
  std::vector<StatusPicture::Bar> bars_;
  double window_seconds_ = 600;
  QString window_label_;
};

// Lays out, top to bottom, the facts grid, the newest value, the statistics, the plot and the
// lines; the plot and the lines share any extra height equally.
class StatusWidget final : public QWidget {
 public:
  StatusWidget() {
    setWindowTitle(QCoreApplication::applicationName() + QStringLiteral(" status"));
    auto* layout = new QVBoxLayout(this);
    facts_ = new QGridLayout;
    layout->addLayout(facts_);

    newest_ = new QLabel;
    newest_->setObjectName(QStringLiteral("newest"));
    QFont large = newest_->font();
    large.setPointSizeF(large.pointSizeF() * 2.6);
    large.setBold(true);
    newest_->setFont(large);
    newest_->setAlignment(Qt::AlignCenter);
    newest_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(newest_);

    stats_ = new QLabel;
    stats_->setObjectName(QStringLiteral("stats"));
    stats_->setAlignment(Qt::AlignCenter);
    layout->addWidget(stats_);

    plot_ = new PlotWidget;
    layout->addWidget(plot_, 1);

    lines_ = new QPlainTextEdit;
    lines_->setObjectName(QStringLiteral("lines"));
    lines_->setReadOnly(true);
    lines_->setLineWrapMode(QPlainTextEdit::NoWrap);
    lines_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lines_->setMinimumHeight(lines_->fontMetrics().height() * 8);
    layout->addWidget(lines_, 1);

    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
    resize(620, 680);
  }

  // Refreshes before showing, so the window never appears empty; raise and activate bring an
  // already shown window forward. A second call replaces both callbacks.
  void Start(std::function<StatusPicture()> picture, std::function<void()> closed) {
    picture_ = std::move(picture);
    closed_ = std::move(closed);
    Refresh();
    timer_.start(kRefreshMilliseconds);
    show();
    raise();
    activateWindow();
  }

  // Hides without running `closed`, and drops the picture so that a timeout already queued draws
  // nothing.
  void Stop() {
    timer_.stop();
    picture_ = nullptr;
    closed_ = nullptr;
    hide();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    timer_.stop();
    // `closed` is taken out before the fields are cleared: the callback may call Show again, and
    // clearing afterwards would erase the new callbacks that call sets.
    std::function<void()> closed = std::move(closed_);
    picture_ = nullptr;
    closed_ = nullptr;
    event->accept();
    if (closed) closed();
  }

 private:
  void Refresh() {
    if (!picture_) return;
    const StatusPicture picture = picture_();
    ShowFacts(picture.facts);
    newest_->setText(QString::fromStdString(picture.newest));
    stats_->setText(QString::fromStdString(picture.stats));
    plot_->SetPicture(picture);
    std::string text;
    for (const std::string& line : picture.lines) text += line + "\n";
    // The lines are set again only when they changed: setPlainText resets the scroll position and
    // the selection, so skipping it leaves the user's place alone between readings.
    if (text != shown_lines_) {
      shown_lines_ = text;
      lines_->setPlainText(QString::fromStdString(text));
      lines_->moveCursor(QTextCursor::End);
    }
  }

  void ShowFacts(const std::vector<StatusPicture::Fact>& facts) {
    // Rows are only ever added, one pair of labels per fact; rows beyond the current facts are
    // blanked, not removed.
    while (fact_labels_.size() < facts.size()) {
      const int row = static_cast<int>(fact_labels_.size());
      auto* name = new QLabel;
      auto* value = new QLabel;
      value->setTextInteractionFlags(Qt::TextBrowserInteraction);
      value->setWordWrap(true);
      // A click on a file opens its folder in the desktop's file manager.
      QObject::connect(value, &QLabel::linkActivated, value,
                       [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
      facts_->addWidget(name, row, 0, Qt::AlignTop | Qt::AlignRight);
      facts_->addWidget(value, row, 1);
      fact_labels_.emplace_back(name, value);
    }
    for (std::size_t i = 0; i < fact_labels_.size(); ++i) {
      auto [name, value] = fact_labels_[i];
      if (i >= facts.size()) {
        name->clear();
        value->clear();
        continue;
      }
      const StatusPicture::Fact& fact = facts[i];
      name->setText(QString::fromStdString(fact.label) + QStringLiteral(":"));
      QString shown = Html(fact.value);
      if (!fact.folder.empty()) {
        // The folder becomes a file URL, escaped again for the attribute it sits in; the visible
        // text stays the escaped value.
        const QString url = QUrl::fromLocalFile(QString::fromStdString(fact.folder)).toString();
        shown = QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), shown);
      }
      // Set only on a change, so a selection in an unchanged value survives the next tick.
      if (value->text() != shown) value->setText(shown);
    }
  }

  std::function<StatusPicture()> picture_;
  std::function<void()> closed_;
  QTimer timer_;
  QGridLayout* facts_ = nullptr;
  std::vector<std::pair<QLabel*, QLabel*>> fact_labels_;
  QLabel* newest_ = nullptr;
  QLabel* stats_ = nullptr;
  PlotWidget* plot_ = nullptr;
  QPlainTextEdit* lines_ = nullptr;
  std::string shown_lines_;
};

// Makes the widget on the first Show and keeps it afterwards: a close or Stop only hides it, and
// the next Show fills and shows the same one.
class QtStatusWindow final : public StatusWindow {
 public:
  void Show(std::function<StatusPicture()> picture, std::function<void()> closed) override {
    if (!widget_) widget_ = std::make_unique<StatusWidget>();
    widget_->Start(std::move(picture), std::move(closed));
  }
  void Close() override {
    if (widget_) widget_->Stop();
  }

 private:
  std::unique_ptr<StatusWidget> widget_;
};

}  // namespace

std::unique_ptr<StatusWindow> MakeQtStatusWindow() { return std::make_unique<QtStatusWindow>(); }

}  // namespace scrivlet
