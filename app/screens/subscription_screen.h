#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace vesk {

class ApiService;
class LinkOpener;

// The subscription page: the current subscription, the tariff plans, payment by card (the payment page in
// the browser) or by crypto (the crypto view in place of the plans), and the last paid payments. Two
// columns from kWideFrom logical pixels, one scrolling column below. After a payment the page asks for a
// reload (`onReload`, not awaited) and closes itself. Meant to be pushed on the NavigationStack.
class SubscriptionScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWideFrom = 860;
  static constexpr int kWideLeftStretch = 11;
  static constexpr int kWideRightStretch = 9;

  struct State {
    std::vector<nlohmann::json> plans;
    std::vector<nlohmann::json> history;
    std::optional<nlohmann::json> current;
    bool loading = true;
    std::optional<QString> error;
    std::optional<QString> selectedPlan;
    bool busy = false;  // a payment operation runs
    std::optional<nlohmann::json> cryptoPayment;
  };

  // Starts loading at once. `api` null: a preview that loads nothing (screenshots). `opener` defaults to the
  // process-wide link opener; not owned.
  SubscriptionScreen(std::shared_ptr<ApiService> api, std::function<void()> onReload, LinkOpener* opener = nullptr,
                     QWidget* parent = nullptr);
  ~SubscriptionScreen() override;

  const State& state() const { return _state; }
  // Shows a given state as it is (previews and screenshots).
  void _applyState(State state);
  bool isWide() const { return _wide; }

  QCoro::Task<void> _load();
  QCoro::Task<void> _payCard();
  QCoro::Task<void> _payCrypto(QString currency);
  QCoro::Task<void> _confirmCrypto();
  void _copyCrypto(const QString& text);
  void _selectPlan(const QString& id);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _rebuild();
  QWidget* _buildCurrentCard();
  QWidget* _buildErrorBox();
  QWidget* _buildPlanAndPayment();
  QWidget* _buildCryptoView();
  QWidget* _paymentsPanel(bool scrollingList);
  QWidget* _buildMainBlock();
  bool _showsCurrentCard() const;

  std::shared_ptr<ApiService> _api;
  std::function<void()> _onReload;
  LinkOpener* _opener;
  State _state;
  bool _wide = false;
  QWidget* _content = nullptr;
};

}  // namespace vesk
