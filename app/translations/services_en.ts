<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>ApiService</name>
    <message>
        <source>Нет авторизации</source>
        <translation>Not signed in</translation>
    </message>
    <message>
        <source>Таймаут: сервер не ответил за 90 с. Проверьте сеть и работу API.</source>
        <translation>Timed out: the server didn&apos;t respond within 90 s. Check your network and the API.</translation>
    </message>
    <message>
        <source>Таймаут: сервер не ответил за 90 с.</source>
        <translation>Timed out: the server didn&apos;t respond within 90 s.</translation>
    </message>
    <message>
        <source>Пустой ответ сервера. </source>
        <translation>Empty response from the server. </translation>
    </message>
    <message>
        <source>Сервер вернул страницу вместо JSON (часто это nginx/Cloudflare или неверный адрес API). </source>
        <translation>The server returned a web page instead of JSON (often nginx/Cloudflare or a wrong API address). </translation>
    </message>
    <message>
        <source>Неожиданный формат ответа (%1)</source>
        <translation>Unexpected response format (%1)</translation>
    </message>
    <message>
        <source>API не найден (%1). Проверьте API_URL: укажите домен без суффикса /api, например %2</source>
        <translation>API not found (%1). Check API_URL: give the domain without the /api suffix, e.g. %2</translation>
    </message>
    <message>
        <source>Шлюз не дождался ответа API (%1). На сервере: проверьте `pm2 status`, логи API, доступность БД; в nginx увеличьте proxy_connect_timeout и proxy_read_timeout.</source>
        <translation>The gateway got no answer from the API in time (%1). On the server, check `pm2 status`, the API logs and the database; in nginx, raise proxy_connect_timeout and proxy_read_timeout.</translation>
    </message>
    <message>
        <source>Проверьте API_URL и прокси (nginx), код HTTP: %1</source>
        <translation>Check API_URL and the proxy (nginx). HTTP status: %1</translation>
    </message>
    <message>
        <source>вход</source>
        <translation>sign-in</translation>
    </message>
    <message>
        <source>регистрация</source>
        <translation>sign-up</translation>
    </message>
    <message>
        <source>проверка кода</source>
        <translation>code check</translation>
    </message>
    <message>
        <source>профиль</source>
        <translation>profile</translation>
    </message>
    <message>
        <source>конфигурация VPN</source>
        <translation>VPN configuration</translation>
    </message>
    <message>
        <source>подписка</source>
        <translation>subscription</translation>
    </message>
    <message>
        <source>тарифы</source>
        <translation>plans</translation>
    </message>
    <message>
        <source>история платежей</source>
        <translation>payment history</translation>
    </message>
    <message>
        <source>оплата</source>
        <translation>payment</translation>
    </message>
    <message>
        <source>подтверждение оплаты</source>
        <translation>payment confirmation</translation>
    </message>
</context>
<context>
    <name>ApiServiceAnswers</name>
    <message>
        <source>Ошибка %1</source>
        <translation>Error %1</translation>
    </message>
</context>
<context>
    <name>ConnectionModeRow</name>
    <message>
        <source>Режим подключения</source>
        <translation>Connection mode</translation>
    </message>
    <message>
        <source>Весь трафик (TUN)</source>
        <translation>All traffic (TUN)</translation>
    </message>
    <message>
        <source>Системный прокси</source>
        <translation>System proxy</translation>
    </message>
    <message>
        <source>Через VPN идёт весь трафик компьютера; нужны права администратора.</source>
        <translation>All computer traffic goes through the VPN; needs administrator rights.</translation>
    </message>
    <message>
        <source>Через VPN идут программы, которые следуют системным настройкам прокси; права администратора не нужны.</source>
        <translation>Apps that follow the system proxy settings go through the VPN; no administrator rights needed.</translation>
    </message>
    <message>
        <source>На этой системе пока есть только системный прокси: весь трафик через туннель VPN передаёт версия для Windows.</source>
        <translation>Only the system proxy is available here for now; the Windows version tunnels all traffic through the VPN.</translation>
    </message>
</context>
<context>
    <name>ConnectionMonitor</name>
    <message>
        <source>Соединение не передаёт данные: %1.</source>
        <translation>The connection isn&apos;t carrying data: %1.</translation>
    </message>
</context>
<context>
    <name>CoreCapabilities</name>
    <message>
        <source>Ядро %1 не может передать это подключение: %2. Нужно ядро %3.</source>
        <translation>The %1 core can&apos;t carry this connection: %2. Use the %3 core.</translation>
    </message>
    <message>
        <source>оно не поддерживает REALITY</source>
        <translation>it doesn&apos;t support REALITY</translation>
    </message>
    <message>
        <source>оно не поддерживает flow %1</source>
        <translation>it doesn&apos;t support flow %1</translation>
    </message>
    <message>
        <source>оно не поддерживает транспорт %1</source>
        <translation>it doesn&apos;t support the %1 transport</translation>
    </message>
    <message>
        <source>оно не поддерживает защиту %1</source>
        <translation>it doesn&apos;t support %1 security</translation>
    </message>
    <message>
        <source>Неизвестное ядро прокси «%1». Нужно ядро Xray или sing-box.</source>
        <translation>Unknown proxy core “%1”. Use the Xray or sing-box core.</translation>
    </message>
    <message>
        <source>Xray или sing-box</source>
        <translation>Xray or sing-box</translation>
    </message>
</context>
<context>
    <name>DesktopSettingsRows</name>
    <message>
        <source>Запускать при входе в Windows</source>
        <translation>Start with Windows</translation>
    </message>
    <message>
        <source>Запускать при входе в систему</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>Свёрнутым в область уведомлений</source>
        <translation>Minimized to the notification area</translation>
    </message>
    <message>
        <source>Подключаться при запуске</source>
        <translation>Connect on startup</translation>
    </message>
    <message>
        <source>Если подписка активна</source>
        <translation>If the subscription is active</translation>
    </message>
    <message>
        <source>Сворачивать в трей при закрытии</source>
        <translation>Minimize to tray on close</translation>
    </message>
    <message>
        <source>Пока VPN подключён</source>
        <translation>While the VPN is connected</translation>
    </message>
    <message>
        <source>Не удалось изменить автозапуск</source>
        <translation>Couldn&apos;t change the startup setting</translation>
    </message>
</context>
<context>
    <name>DesktopTray</name>
    <message>
        <source>Журнал</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>Открыть VeskVPN</source>
        <translation>Open VeskVPN</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>VeskVPN продолжает работать в области уведомлений</source>
        <translation>VeskVPN keeps running in the notification area</translation>
    </message>
    <message>
        <source>Соединение прервано</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>Соединение восстановлено</source>
        <translation>Connection restored</translation>
    </message>
    <message>
        <source>VeskVPN снова в сети</source>
        <translation>VeskVPN is back online</translation>
    </message>
</context>
<context>
    <name>DirectDomainList</name>
    <message>
        <source>Введите адрес сайта</source>
        <translation>Enter a site address</translation>
    </message>
    <message>
        <source>В адресе не должно быть пробелов</source>
        <translation>The address can&apos;t contain spaces</translation>
    </message>
    <message>
        <source>Только имя сайта, без «https://»</source>
        <translation>Just the site name, without “https://”</translation>
    </message>
    <message>
        <source>Только имя сайта, без пути после «/»</source>
        <translation>Just the site name, without a path after “/”</translation>
    </message>
    <message>
        <source>Только имя сайта, без порта</source>
        <translation>Just the site name, without a port</translation>
    </message>
    <message>
        <source>IP-адреса не подходят, нужно имя сайта</source>
        <translation>IP addresses won&apos;t work; enter a site name</translation>
    </message>
    <message>
        <source>После «*.» нужен домен: *.bank.example</source>
        <translation>“*.” must be followed by a domain: *.bank.example</translation>
    </message>
    <message>
        <source>«*» ставится только в начале: *.bank.example</source>
        <translation>“*” goes only at the start: *.bank.example</translation>
    </message>
    <message>
        <source>Лишняя точка: в адресе пустая часть</source>
        <translation>Extra dot: part of the address is empty</translation>
    </message>
    <message>
        <source>Часть адреса длиннее 63 символов</source>
        <translation>Part of the address is longer than 63 characters</translation>
    </message>
    <message>
        <source>Адрес длиннее 253 символов</source>
        <translation>The address is longer than 253 characters</translation>
    </message>
    <message>
        <source>Допустимы только буквы, цифры, дефис и точка</source>
        <translation>Only letters, digits, hyphens and dots are allowed</translation>
    </message>
    <message>
        <source>Этот адрес уже в списке</source>
        <translation>This address is already on the list</translation>
    </message>
    <message>
        <source>Не больше 500 адресов</source>
        <translation>No more than 500 sites</translation>
    </message>
</context>
<context>
    <name>DirectEntryList</name>
    <message>
        <source>Удалить</source>
        <translation>Remove</translation>
    </message>
</context>
<context>
    <name>DirectProgramList</name>
    <message>
        <source>Нужен полный путь к программе</source>
        <translation>A full path to the app is required</translation>
    </message>
    <message>
        <source>В пути к программе недопустимые символы</source>
        <translation>The app&apos;s path contains invalid characters</translation>
    </message>
    <message>
        <source>Эта программа уже в списке</source>
        <translation>This app is already on the list</translation>
    </message>
    <message>
        <source>Не больше 100 программ</source>
        <translation>No more than 100 apps</translation>
    </message>
</context>
<context>
    <name>DirectProgramsDialog</name>
    <message>
        <source>Трафик этих программ идёт напрямую, без VPN.</source>
        <translation>Traffic from these apps goes directly, without the VPN.</translation>
    </message>
    <message>
        <source>Добавить программу</source>
        <translation>Add app</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Список пуст: все программы работают через VPN.</source>
        <translation>The list is empty: all apps go through the VPN.</translation>
    </message>
    <message>
        <source>Выберите программу</source>
        <translation>Choose an app</translation>
    </message>
    <message>
        <source>Программы (*.exe)</source>
        <translation>Programs (*.exe)</translation>
    </message>
    <message>
        <source>Программы в обход VPN</source>
        <translation>Apps that bypass VPN</translation>
    </message>
</context>
<context>
    <name>DirectSitesDialog</name>
    <message>
        <source>Эти сайты открываются напрямую, без VPN. «*.bank.example» — сам сайт и все адреса внутри него.</source>
        <translation>These sites open directly, without the VPN. “*.bank.example” covers the site and every address under it.</translation>
    </message>
    <message>
        <source>Адрес сайта</source>
        <translation>Site address</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Список пуст: весь трафик идёт через VPN.</source>
        <translation>The list is empty: all traffic goes through the VPN.</translation>
    </message>
    <message>
        <source>Сайты в обход VPN</source>
        <translation>Sites that bypass VPN</translation>
    </message>
</context>
<context>
    <name>HttpClient</name>
    <message>
        <source>Неверная кодировка ответа (%1)</source>
        <translation>Invalid response encoding (%1)</translation>
    </message>
    <message>
        <source>Неизвестная кодировка ответа</source>
        <translation>Unknown response encoding</translation>
    </message>
    <message>
        <source>Ответ сервера оборвался</source>
        <translation>The server&apos;s response was cut short</translation>
    </message>
    <message>
        <source>Ответ сервера слишком большой</source>
        <translation>The server&apos;s response is too large</translation>
    </message>
    <message>
        <source>Сервер не отвечает</source>
        <translation>The server isn&apos;t responding</translation>
    </message>
</context>
<context>
    <name>NetworkJson</name>
    <message>
        <source>Неверный ответ сервера</source>
        <translation>Invalid server response</translation>
    </message>
</context>
<context>
    <name>ProxyEndpoints</name>
    <message>
        <source>Не удалось выбрать свободный порт для прокси: </source>
        <translation>Couldn&apos;t find a free port for the proxy: </translation>
    </message>
</context>
<context>
    <name>RoutingSettingsRows</name>
    <message numerus="yes">
        <source>%n адресов</source>
        <translation>
            <numerusform>%n site</numerusform>
            <numerusform>%n sites</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n программ</source>
        <translation>
            <numerusform>%n app</numerusform>
            <numerusform>%n apps</numerusform>
        </translation>
    </message>
    <message>
        <source>Защита от утечек</source>
        <translation>Leak protection</translation>
    </message>
    <message>
        <source>Не выпускает IPv6 и DNS мимо VPN. Отключите, если мешает WSL, Hyper-V или локальным серверам.</source>
        <translation>Keeps IPv6 and DNS from leaking past the VPN. Turn off if it breaks WSL, Hyper-V or local servers.</translation>
    </message>
    <message>
        <source>Российские сайты напрямую</source>
        <translation>Russian sites without VPN</translation>
    </message>
    <message>
        <source>Сайты .ru, .рф и .su открываются без VPN</source>
        <translation>Sites in .ru, .рф and .su open without VPN</translation>
    </message>
    <message>
        <source>Сайты в обход VPN</source>
        <translation>Sites that bypass VPN</translation>
    </message>
    <message>
        <source>Программы в обход VPN</source>
        <translation>Apps that bypass VPN</translation>
    </message>
    <message>
        <source>Не заданы</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Доступно только с ядром sing-box: текущий сервер работает через Xray</source>
        <translation>Only with the sing-box core: the current server runs on Xray</translation>
    </message>
    <message>
        <source>Настройки ниже действуют только в режиме «Весь трафик (TUN)».</source>
        <translation>The settings below apply only in “All traffic (TUN)” mode.</translation>
    </message>
</context>
<context>
    <name>SecretStoreFile</name>
    <message>
        <source>Недопустимый ключ хранилища: %1</source>
        <translation>Invalid storage key: %1</translation>
    </message>
    <message>
        <source>Не удалось создать папку %1</source>
        <translation>Couldn&apos;t create the folder %1</translation>
    </message>
</context>
<context>
    <name>StorageService</name>
    <message>
        <source>Нет доступа к хранилищу настроек: %1</source>
        <translation>Can&apos;t access the settings storage: %1</translation>
    </message>
    <message>
        <source>Повреждено хранилище настроек: %1</source>
        <translation>The settings storage is corrupted: %1</translation>
    </message>
    <message>
        <source>Неверный ответ сервера: поле user не объект</source>
        <translation>Invalid server response: the user field isn&apos;t an object</translation>
    </message>
</context>
<context>
    <name>TrayStatus</name>
    <message>
        <source>VeskVPN — В сети</source>
        <translation>VeskVPN — Online</translation>
    </message>
    <message>
        <source>VeskVPN — Выкл.</source>
        <translation>VeskVPN — Off</translation>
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
</context>
<context>
    <name>TunnelCheck</name>
    <message>
        <source>нет ответа за %1 с</source>
        <translation>no answer within %1 s</translation>
    </message>
</context>
<context>
    <name>VlessLink</name>
    <message>
        <source>Не удалось извлечь vless ссылку</source>
        <translation>Couldn&apos;t find a VLESS link in the subscription</translation>
    </message>
    <message>
        <source>Неверный формат vless</source>
        <translation>Invalid VLESS link format</translation>
    </message>
</context>
<context>
    <name>VpnService</name>
    <message>
        <source>Не удалось получить IPv4 сервера VPN (нужен для маршрутов Windows). Проверьте сеть и ссылку подписки.</source>
        <translation>Couldn&apos;t get the VPN server&apos;s IPv4 address (needed for Windows routes). Check your network and the subscription link.</translation>
    </message>
    <message>
        <source>Таймаут подключения VPN. Попробуйте снова.</source>
        <translation>The VPN connection timed out. Try again.</translation>
    </message>
    <message>
        <source>Соединение прервано.</source>
        <translation>Connection lost.</translation>
    </message>
    <message>
        <source>Соединение прервано: %1 завершился (код выхода %2).</source>
        <translation>Connection lost: %1 exited (exit code %2).</translation>
    </message>
    <message>
        <source>Не найдено ядро прокси (xray, sing-box или v2ray). Положите его рядом с программой или установите так, чтобы оно было в PATH.</source>
        <translation>No proxy core found (xray, sing-box or v2ray). Put one next to the app or install it so that it&apos;s on the PATH.</translation>
    </message>
    <message>
        <source>Внутренняя ошибка параметров VPN.</source>
        <translation>Internal error in the VPN parameters.</translation>
    </message>
    <message>
        <source>Не найден IPv4 шлюз для интернета. Проверьте Wi‑Fi или Ethernet.</source>
        <translation>No IPv4 internet gateway found. Check Wi‑Fi or Ethernet.</translation>
    </message>
    <message>
        <source>Адаптер Wintun не перешёл в состояние «подключён». Положите wintun.dll в папку bin рядом с tun2socks.exe (архив с %1 — файл amd64/wintun.dll), запускайте приложение от имени администратора. Проверьте, что антивирус не блокирует tun2socks.exe.</source>
        <translation>The Wintun adapter didn&apos;t come up. Put wintun.dll in the bin folder next to tun2socks.exe (the archive from %1, file amd64/wintun.dll) and run the app as administrator. Make sure your antivirus isn&apos;t blocking tun2socks.exe.</translation>
    </message>
    <message>
        <source>Не найден sing-box.exe в папке bin рядом с приложением. Запустите из папки app скрипт scripts\prepare-xray-windows.ps1 (он также скачивает sing-box), затем пересоберите проект.</source>
        <translation>sing-box.exe wasn&apos;t found in the bin folder next to the app. Run scripts\prepare-xray-windows.ps1 from the app folder (it also downloads sing-box), then rebuild the project.</translation>
    </message>
    <message>
        <source>Нет wintun.dll в папке bin (нужен и sing-box, и tun2socks). Запустите scripts\prepare-xray-windows.ps1 или скопируйте wintun.dll с %1 (amd64) в bin рядом с sing-box.exe.</source>
        <translation>wintun.dll is missing from the bin folder (both sing-box and tun2socks need it). Run scripts\prepare-xray-windows.ps1 or copy wintun.dll from %1 (amd64) into bin next to sing-box.exe.</translation>
    </message>
    <message>
        <source>sing-box сразу завершился (часто из‑за ошибки в конфиге или прав). Запуск от администратора; проверьте подписку и bin\wintun.dll. Код выхода: </source>
        <translation>sing-box exited right away (often due to a config error or missing rights). Run as administrator; check the subscription and bin\wintun.dll. Exit code:</translation>
    </message>
    <message>
        <source>Не удалось запустить sing-box. Запуск от имени администратора; проверьте конфиг и wintun.dll в bin.</source>
        <translation>Couldn&apos;t start sing-box. Run as administrator; check the config and wintun.dll in bin.</translation>
    </message>
    <message>
        <source>Не удалось найти сетевой адаптер VeskVPN / Wintun.</source>
        <translation>Couldn&apos;t find the VeskVPN / Wintun network adapter.</translation>
    </message>
    <message>
        <source>Не удалось задать маршрут по умолчанию через VPN-туннель.</source>
        <translation>Couldn&apos;t set the default route through the VPN tunnel.</translation>
    </message>
    <message>
        <source>Не удалось закрыть IPv6 мимо VPN: адаптер VeskVPN не принимает маршруты IPv6. Подключение отменено, чтобы трафик не ушёл мимо туннеля. Включите IPv6 для адаптера или отключите «Защита от утечек» в настройках.</source>
        <translation>Couldn&apos;t block IPv6 outside the VPN: the VeskVPN adapter doesn&apos;t accept IPv6 routes. The connection was cancelled so that no traffic bypasses the tunnel. Enable IPv6 on the adapter or turn off “Leak protection” in Settings.</translation>
    </message>
    <message>
        <source>Не удалось добавить маршруты обхода к серверу VPN (нужны права администратора).</source>
        <translation>Couldn&apos;t add the bypass routes to the VPN server (administrator rights required).</translation>
    </message>
    <message>
        <source>Не удалось записать журнал изменений сети (%ProgramData%\VeskVPN), поэтому подключение отменено и сеть осталась как была. Проверьте, что диск не заполнен и папка доступна для записи.</source>
        <translation>Couldn&apos;t write the network change log (%ProgramData%\VeskVPN), so the connection was cancelled and the network was left as it was. Make sure the disk isn&apos;t full and the folder is writable.</translation>
    </message>
    <message>
        <source>Ядро прокси сменилось, пока шло подключение. Подключитесь снова.</source>
        <translation>The proxy core changed while connecting. Connect again.</translation>
    </message>
    <message>
        <source>Ядро прокси сразу завершилось (часто из‑за ошибки в подписке или занятого порта).</source>
        <translation>The proxy core exited right away (often due to a subscription error or a port in use).</translation>
    </message>
    <message>
        <source>Ядро прокси не открыло свой порт за 10 секунд; подключение отменено.</source>
        <translation>The proxy core didn&apos;t open its port within 10 seconds; the connection was cancelled.</translation>
    </message>
    <message>
        <source>Без службы VeskVPN Tunnel подключение возможно только с правами администратора. Установите VeskVPN программой установки (она ставит службу) или запустите приложение от имени администратора.</source>
        <translation>Without the VeskVPN Tunnel service, connecting requires administrator rights. Install VeskVPN with its installer (it sets up the service) or run the app as administrator.</translation>
    </message>
    <message>
        <source>VPN на этом компьютере уже подключён из другого окна VeskVPN (другой пользователь Windows). Отключите его там и попробуйте снова.</source>
        <translation>The VPN on this computer is already connected from another VeskVPN window (another Windows user). Disconnect it there and try again.</translation>
    </message>
    <message>
        <source>Служба VeskVPN Tunnel не отвечает. Перезапустите компьютер или переустановите VeskVPN; без службы подключение возможно только при запуске от имени администратора.</source>
        <translation>The VeskVPN Tunnel service isn&apos;t responding. Restart the computer or reinstall VeskVPN; without the service, you can connect only by running the app as administrator.</translation>
    </message>
    <message>
        <source>Конфигурация подключения отклонена: она не похожа на ту, что строит VeskVPN.</source>
        <translation>The connection configuration was rejected: it doesn&apos;t look like one VeskVPN builds.</translation>
    </message>
    <message>
        <source>Подключение на этой системе пока не поддерживается.</source>
        <translation>Connecting isn&apos;t supported on this system yet.</translation>
    </message>
    <message>
        <source>Маршруты VPN не применились. Запустите от имени администратора; проверьте wintun.dll и tun2socks.exe в папке bin.</source>
        <translation>The VPN routes weren&apos;t applied. Run as administrator; check wintun.dll and tun2socks.exe in the bin folder.</translation>
    </message>
</context>
<context>
    <name>XrayConfig</name>
    <message>
        <source>Не удалось определить сетевой адаптер для прямых соединений. Отключите обход VPN для сайтов или проверьте подключение к сети.</source>
        <translation>Couldn&apos;t determine the network adapter for direct connections. Turn off VPN bypass for sites or check your network connection.</translation>
    </message>
</context>
</TS>
