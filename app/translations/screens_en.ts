<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>CopyRow</name>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
</context>
<context>
    <name>CryptoPaymentView</name>
    <message>
        <source>Крипто</source>
        <translation>Crypto</translation>
    </message>
    <message>
        <source>Переведите %1 %2</source>
        <translation>Send %1 %2</translation>
    </message>
    <message>
        <source>Отправляйте USDT только в сети TRC20 (Tron). Переводы в других сетях (ERC20, BEP20 и т.д.) не засчитываются.</source>
        <translation>Send USDT on the TRC20 (Tron) network only. Transfers on other networks (ERC20, BEP20, etc.) are not credited.</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Я оплатил</source>
        <translation>I’ve paid</translation>
    </message>
    <message>
        <source>Назад</source>
        <translation>Back</translation>
    </message>
</context>
<context>
    <name>HomeDashboardTab</name>
    <message>
        <source>В сети</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>Выкл.</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>Защищённое соединение</source>
        <translation>Connection secured</translation>
    </message>
    <message>
        <source>Готово к подключению</source>
        <translation>Ready to connect</translation>
    </message>
    <message>
        <source>Нажмите «Подключиться».</source>
        <translation>Click “Connect”.</translation>
    </message>
    <message>
        <source>Подключиться</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Отключиться</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Обновить конфиг</source>
        <translation>Refresh config</translation>
    </message>
    <message>
        <source>Нужна подписка</source>
        <translation>Subscription required</translation>
    </message>
    <message>
        <source>Оплата картой или криптой в приложении. Подписка привязана к этому устройству.</source>
        <translation>Pay by card or crypto right in the app. The subscription is tied to this device.</translation>
    </message>
    <message>
        <source>Оформить подписку</source>
        <translation>Subscribe</translation>
    </message>
    <message>
        <source>Обновить статус</source>
        <translation>Refresh status</translation>
    </message>
    <message>
        <source>Подписка истекла — продлите в «Подписка и оплата».</source>
        <translation>Your subscription has expired — renew it in “Subscription &amp; payment”.</translation>
    </message>
    <message>
        <source>Активна ещё %1 %2.</source>
        <translation>Active for %1 more %2.</translation>
    </message>
</context>
<context>
    <name>HomeScreen</name>
    <message>
        <source>Загрузка…</source>
        <translation>Loading…</translation>
    </message>
    <message>
        <source>Быстрый VPN без лишних настроек. Подключение в один тап.</source>
        <translation>A fast VPN with no fiddly settings. Connect in one click.</translation>
    </message>
    <message>
        <source>Войти</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>Создать аккаунт</source>
        <translation>Create account</translation>
    </message>
    <message>
        <source>Конфигурация ещё готовится. Нажмите «Обновить» через 5–10 секунд.</source>
        <translation>Your configuration is still being prepared. Click “Refresh” in 5–10 seconds.</translation>
    </message>
    <message>
        <source>Не удалось отключиться: %1</source>
        <translation>Couldn’t disconnect: %1</translation>
    </message>
    <message>
        <source>Не удалось выйти: %1</source>
        <translation>Couldn’t sign out: %1</translation>
    </message>
    <message>
        <source>Разрешите VPN для VeskVPN в настройках и нажмите «Подключиться» снова.</source>
        <translation>Allow VeskVPN to set up a VPN in the settings, then click “Connect” again.</translation>
    </message>
    <message>
        <source>Новые настройки маршрутов начнут действовать при следующем подключении.</source>
        <translation>The new routing settings take effect the next time you connect.</translation>
    </message>
</context>
<context>
    <name>JournalScreen</name>
    <message>
        <source>Журнал</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>Что приложение делало с момента запуска. Ключи, пароли и токены сюда не попадают — журнал можно отправить в поддержку.</source>
        <translation>What the app has done since it started. Keys, passwords and tokens never get in here, so the log is safe to send to support.</translation>
    </message>
    <message>
        <source>Записей пока нет.</source>
        <translation>No entries yet.</translation>
    </message>
    <message>
        <source>Скопировать всё</source>
        <translation>Copy all</translation>
    </message>
    <message>
        <source>Сохранить в файл…</source>
        <translation>Save to file…</translation>
    </message>
    <message>
        <source>Показать журнал ядра</source>
        <translation>Show core log</translation>
    </message>
    <message>
        <source>Скрыть журнал ядра</source>
        <translation>Hide core log</translation>
    </message>
    <message>
        <source>Журнал ядра</source>
        <translation>Core log</translation>
    </message>
    <message>
        <source>В журнале ядра видны адреса сайтов, которые вы открывали.</source>
        <translation>The core log shows the addresses of the sites you have visited.</translation>
    </message>
    <message>
        <source>Журнал ядра пуст. Он появляется после подключения через sing-box.</source>
        <translation>The core log is empty. It appears once you connect through sing-box.</translation>
    </message>
    <message>
        <source>=== Журнал ядра, последние %1 строк ===</source>
        <translation>=== Core log, last %1 lines ===</translation>
    </message>
    <message>
        <source>Журнал скопирован</source>
        <translation>Log copied</translation>
    </message>
    <message>
        <source>Журнал сохранён</source>
        <translation>Log saved</translation>
    </message>
    <message>
        <source>Не удалось сохранить журнал в «%1»: %2. Выберите другую папку.</source>
        <translation>Couldn’t save the log to “%1”: %2. Choose another folder.</translation>
    </message>
    <message>
        <source>Сохранить журнал</source>
        <translation>Save log</translation>
    </message>
    <message>
        <source>Текстовые файлы (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
</context>
<context>
    <name>LanguageRow</name>
    <message>
        <source>Язык</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Авто</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>Язык сменится при следующем запуске VeskVPN.</source>
        <translation>The language changes the next time VeskVPN starts.</translation>
    </message>
</context>
<context>
    <name>LoginScreen</name>
    <message>
        <source>Вход</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>Двухфакторный вход</source>
        <translation>Two-factor sign-in</translation>
    </message>
    <message>
        <source>Пароль</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Войти</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>Код из приложения-аутентификатора</source>
        <translation>The code from your authenticator app</translation>
    </message>
    <message>
        <source>Код (6 цифр)</source>
        <translation>Code (6 digits)</translation>
    </message>
    <message>
        <source>Подтвердить</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>Введите код из приложения</source>
        <translation>Enter the code from the app</translation>
    </message>
</context>
<context>
    <name>MainShell</name>
    <message>
        <source>Главная</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>Поддержка</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>PageFrame</name>
    <message>
        <source>Назад</source>
        <translation>Back</translation>
    </message>
</context>
<context>
    <name>ProxyAddressPanel</name>
    <message>
        <source>Адрес прокси скопирован</source>
        <translation>Proxy address copied</translation>
    </message>
    <message>
        <source>Адрес прокси (HTTP)</source>
        <translation>Proxy address (HTTP)</translation>
    </message>
    <message>
        <source>Системный прокси указывает сюда: через VPN идут программы, которые следуют системным настройкам.</source>
        <translation>The system proxy points here: apps that follow the system settings go through the VPN.</translation>
    </message>
    <message>
        <source>Системные настройки прокси не изменены: укажите этот адрес в программе или в настройках системы вручную.</source>
        <translation>The system proxy settings are unchanged: enter this address in your app or in the system settings yourself.</translation>
    </message>
</context>
<context>
    <name>RegisterScreen</name>
    <message>
        <source>Регистрация</source>
        <translation>Sign up</translation>
    </message>
    <message>
        <source>Создайте аккаунт — это займёт минуту.</source>
        <translation>Create an account — it only takes a minute.</translation>
    </message>
    <message>
        <source>Пароль (мин. 8 символов)</source>
        <translation>Password (min. 8 characters)</translation>
    </message>
    <message>
        <source>Имя (необязательно)</source>
        <translation>Name (optional)</translation>
    </message>
    <message>
        <source>Зарегистрироваться</source>
        <translation>Sign up</translation>
    </message>
    <message>
        <source>Пароль минимум 8 символов</source>
        <translation>The password needs at least 8 characters</translation>
    </message>
</context>
<context>
    <name>SettingsScreen</name>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Оформление</source>
        <translation>Appearance</translation>
    </message>
    <message>
        <source>Аккаунт</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>О приложении</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Подключение</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>Система</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Переподключаться автоматически</source>
        <translation>Reconnect automatically</translation>
    </message>
    <message>
        <source>До трёх попыток, если соединение прервётся</source>
        <translation>Up to three attempts if the connection drops</translation>
    </message>
    <message>
        <source>Авто</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>Свет</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>Тёмн.</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>ID аккаунта</source>
        <translation>Account ID</translation>
    </message>
    <message>
        <source>Привязка подписки</source>
        <translation>Subscription device ID</translation>
    </message>
    <message>
        <source>Сбросить VPN-ключ</source>
        <translation>Reset VPN key</translation>
    </message>
    <message>
        <source>Локальная ссылка конфига</source>
        <translation>The config link on this device</translation>
    </message>
    <message>
        <source>Подписка и оплата</source>
        <translation>Subscription &amp; payment</translation>
    </message>
    <message>
        <source>Тарифы</source>
        <translation>Plans</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Выйти</source>
        <translation>Sign out</translation>
    </message>
    <message>
        <source>Выйти?</source>
        <translation>Sign out?</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>ID аккаунта скопирован</source>
        <translation>Account ID copied</translation>
    </message>
    <message>
        <source>Привязка скопирована</source>
        <translation>Device ID copied</translation>
    </message>
    <message>
        <source>Не удалось получить ID. Войдите снова.</source>
        <translation>Couldn’t get the ID. Please sign in again.</translation>
    </message>
    <message>
        <source>Ключ сброшен. Обновите главный экран.</source>
        <translation>Key reset. Refresh the home screen.</translation>
    </message>
    <message>
        <source>Не удалось сбросить ключ: %1</source>
        <translation>Couldn’t reset the key: %1</translation>
    </message>
</context>
<context>
    <name>SignInForm</name>
    <message>
        <source>Сервер не вернул токен. Попробуйте ещё раз.</source>
        <translation>The server sent no token. Please try again.</translation>
    </message>
</context>
<context>
    <name>SubscriptionDisplay</name>
    <message>
        <source>Карта (₽)</source>
        <translation>Card (₽)</translation>
    </message>
    <message>
        <source>7 дней</source>
        <translation>7 days</translation>
    </message>
    <message>
        <source>30 дней</source>
        <translation>30 days</translation>
    </message>
    <message>
        <source>365 дней</source>
        <translation>365 days</translation>
    </message>
</context>
<context>
    <name>SubscriptionScreen</name>
    <message>
        <source>Подписка и оплата</source>
        <translation>Subscription &amp; payment</translation>
    </message>
    <message>
        <source>Подписка</source>
        <translation>Subscription</translation>
    </message>
    <message>
        <source>АКТИВНА</source>
        <translation>ACTIVE</translation>
    </message>
    <message>
        <source> · до </source>
        <translation> · until </translation>
    </message>
    <message>
        <source>Тариф</source>
        <translation>Plan</translation>
    </message>
    <message>
        <source>Оплата</source>
        <translation>Payment</translation>
    </message>
    <message>
        <source>Карта (₽)</source>
        <translation>Card (₽)</translation>
    </message>
    <message>
        <source>USDT принимается в сети TRC20 (Tron).</source>
        <translation>USDT is accepted on the TRC20 (Tron) network.</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Оплаченные платежи</source>
        <translation>Completed payments</translation>
    </message>
    <message>
        <source>Пока нет оплаченных платежей</source>
        <translation>No completed payments yet</translation>
    </message>
    <message>
        <source>Выберите тариф</source>
        <translation>Choose a plan</translation>
    </message>
    <message>
        <source>Не удалось открыть страницу оплаты</source>
        <translation>Couldn’t open the payment page</translation>
    </message>
    <message>
        <source>После оплаты вернитесь в приложение и нажмите «Обновить»</source>
        <translation>After paying, come back to the app and click “Refresh”</translation>
    </message>
    <message>
        <source>Подписка активирована</source>
        <translation>Subscription activated</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Copied</translation>
    </message>
</context>
<context>
    <name>SupportScreen</name>
    <message>
        <source>Поддержка</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Связь с поддержкой — только в Telegram. Из приложения сообщения не отправляются: нажмите кнопку ниже и напишите нам в открывшемся чате.</source>
        <translation>Support is in Telegram only. The app itself sends no messages: click the button below and write to us in the chat that opens.</translation>
    </message>
    <message>
        <source>Безопасное подключение. Вопросы — в Telegram.</source>
        <translation>Secure connection. Questions? Ask us in Telegram.</translation>
    </message>
    <message>
        <source>Укажите ссылку поддержки при сборке: VESK_SUPPORT</source>
        <translation>Set the support link when building: VESK_SUPPORT</translation>
    </message>
    <message>
        <source>Не удалось открыть Telegram в браузере</source>
        <translation>Couldn’t open Telegram in the browser</translation>
    </message>
    <message>
        <source>Журнал подключения</source>
        <translation>Connection log</translation>
    </message>
</context>
<context>
    <name>SupportSidePanel</name>
    <message>
        <source>Безопасное подключение</source>
        <translation>Secure connection</translation>
    </message>
    <message>
        <source>Ответы выдаём в Telegram — откройте чат кнопкой слева.</source>
        <translation>We answer in Telegram — open the chat with the button on the left.</translation>
    </message>
</context>
<context>
    <name>TrafficStrip</name>
    <message>
        <source>Принято</source>
        <translation>Received</translation>
    </message>
    <message>
        <source>Отправлено</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>ядро не даёт счётчиков</source>
        <translation>the core reports no counters</translation>
    </message>
</context>
</TS>
