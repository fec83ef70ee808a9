// The subscription page: plans with an active subscription and history, the crypto view for USDT and TON,
// an error, and an account without payments. Previews: no backend is asked.
#include <QDateTime>

#include "app/screens/subscription_screen.h"
#include "tools/screenshots/shot.h"

namespace vesk::shots {
namespace {

using nlohmann::json;

std::vector<json> plans() {
  return {{{"id", "7d"}, {"name", "7 дней"}, {"priceRub", 99}, {"priceUsdt", 1.2}, {"priceTon", 0.35}},
          {{"id", "30d"}, {"name", "30 дней"}, {"priceRub", 299}, {"priceUsdt", 3.5}, {"priceTon", 1}},
          {{"id", "365d"}, {"name", "365 дней"}, {"priceRub", 2490}, {"priceUsdt", 29}, {"priceTon", 8.5}}};
}

std::vector<json> history() {
  return {{{"plan", "30d"}, {"method", "yookassa"}, {"currency", "RUB"}, {"amount", 299},
           {"completedAt", "2025-03-05T22:30:00Z"}, {"deviceDisplay", "Windows · 01234567"}},
          {{"plan", "7d"}, {"method", "crypto"}, {"currency", "USDT"}, {"amount", 1.2},
           {"completedAt", "2025-02-20T09:10:00Z"}, {"deviceDisplay", "Windows · 01234567"}},
          {{"plan", "7d"}, {"method", "crypto"}, {"currency", "TON"}, {"amount", 0.35},
           {"completedAt", nullptr}, {"createdAt", "2025-02-01T12:00:00Z"}}};
}

SubscriptionScreen::State base() {
  SubscriptionScreen::State s;
  s.plans = plans();
  s.loading = false;
  s.selectedPlan = QStringLiteral("30d");
  return s;
}

bool shot(const QString& out, const QString& name, QSize size, SubscriptionScreen::State state) {
  auto w = pushed<SubscriptionScreen>(new SubscriptionScreen(nullptr, {}),
                                      [&](SubscriptionScreen* s) { s->_applyState(std::move(state)); });
  return save(w.get(), out, name, size);
}

bool render(const QString& out, const QString& suffix, QSize size) {
  bool ok = true;
  const std::string expires = QDateTime::currentDateTimeUtc().addDays(18).toString(Qt::ISODate).toStdString();
  {
    auto s = base();
    s.current = json{{"isActive", true}, {"plan", "30d"}, {"expiresAt", expires}};
    s.history = history();
    ok &= shot(out, QStringLiteral("subscription_plans") + suffix, size, std::move(s));
  }
  {
    auto s = base();
    ok &= shot(out, QStringLiteral("subscription_empty") + suffix, size, std::move(s));
  }
  {
    auto s = base();
    s.error = QStringLiteral("Неизвестный тариф");
    s.history = history();
    ok &= shot(out, QStringLiteral("subscription_error") + suffix, size, std::move(s));
  }
  {
    auto s = base();
    s.cryptoPayment = json{{"paymentId", "p1"}, {"wallet", "TVeskDevWa11etLocalOnlyNotReal0001"}, {"amount", 3.5},
                           {"currency", "USDT"}, {"comment", ""}};
    s.history = history();
    ok &= shot(out, QStringLiteral("subscription_crypto_usdt") + suffix, size, std::move(s));
  }
  {
    auto s = base();
    s.busy = true;
    s.error = QStringLiteral("Перевод ещё не поступил. Попробуйте позже.");
    s.cryptoPayment = json{{"paymentId", "p2"}, {"wallet", "UQVeskDevWalletLocalOnlyNotReal_0000000000000001"},
                           {"amount", 1}, {"currency", "TON"}, {"comment", "VESK-3f9a0c21d4"}};
    ok &= shot(out, QStringLiteral("subscription_crypto_ton") + suffix, size, std::move(s));
  }
  {
    SubscriptionScreen::State s;
    ok &= shot(out, QStringLiteral("subscription_loading") + suffix, size, std::move(s));
  }
  return ok;
}

const bool registered = registerScenes("subscription", render);

}  // namespace
}  // namespace vesk::shots
