// Every user text the back end looks up by key, with its built-in Russian
// default: the one place where these defaults live. Look them up with
// `tuning::text` / `tuning::text_with`, which let the live document's "ui"
// table override them. Placeholders are written "{name}".
#pragma once
#include <array>
#include <string_view>

namespace brevanto::launcher::texts {

// Pairs a lookup name with its default text. `kAll` has an explicit size, so adding an entry there
// means raising the number: too small does not compile, too large leaves empty pairs at the end.
struct Key {
  // Matched exactly against the names in the live document's table. A misspelt name raises no
  // error; the lookup just yields the default.
  std::string_view key;
  // Used when no document is loaded, when it lacks the key, or when its text is blank.
  // Placeholders in it are filled the same way as in an override, so both should use the same
  // names.
  std::string_view fallback;
};

// launch: progress statuses and refusals of a launch.
inline constexpr Key kLaunchAlreadyRunning{
    "launch.already_running", "Игра уже запущена. Закройте её, прежде чем запускать снова."};
// A closure without a stated end, pointing to where details are given. `kErrorMaintenance` is the
// short one that asks the player to retry in a few minutes.
inline constexpr Key kLaunchBlocked{
    "launch.blocked",
    "Запуск временно закрыт администрацией. Подробности в Discord и Telegram сервера."};
// Tells the player that files are not compared at all. `kLaunchIndexCached` covers the milder
// case, where a verified copy exists to launch from.
inline constexpr Key kLaunchEmergencyNoIndex{
    "launch.emergency_no_index",
    "Аварийный запуск: сервер сборки недоступен, файлы не сверяются..."};
// Names the server as the origin of the check, so that the player understands an unusually long
// verification.
inline constexpr Key kLaunchForceVerify{"launch.force_verify",
                                        "Проверка файлов по запросу сервера..."};
// Progress only. A failure that lets the launch go on has its own text, `kLaunchGateFailed`, which
// warns that joining may be refused.
inline constexpr Key kLaunchGate{"launch.gate", "Авторизация на сервере..."};
// {reason}
inline constexpr Key kLaunchGateFailed{
    "launch.gate_failed",
    "Не удалось авторизоваться: {reason}. Вход на сервер может быть отклонён"};
// For a launch still being prepared; `kLaunchAlreadyRunning` is for a game that is already open
// and asks for it to be closed.
inline constexpr Key kLaunchInProgress{"launch.in_progress",
                                       "Запуск уже идёт, дождитесь его окончания."};
// The tree fetched here is what the later comparison texts refer to; when the build server doesn't
// answer, the cached, emergency or `kErrorNoIndex` wording applies instead.
inline constexpr Key kLaunchIndex{"launch.index", "Получение дерева файлов сервера..."};
// Says both that the server is out of reach and that the copy used was verified, so an override
// should keep the two facts.
inline constexpr Key kLaunchIndexCached{"launch.index_cached",
                                        "Сервер сборки недоступен, запуск по проверенной копии..."};
// The version is literal text, not a placeholder: changing the Java settings doesn't change it, so
// a new Java needs a new text here or in the override.
inline constexpr Key kLaunchJavaCheck{"launch.java_check", "Проверка Java (Temurin 21)..."};
// Carries the full version number, also literal, where the check above gives just the major one.
// Both need editing together.
inline constexpr Key kLaunchJavaDownload{"launch.java_download",
                                         "Загрузка Java (Temurin 21.0.11)..."};
// Failures of this step are split in two: `kErrorJavaUnpack` when unpacking itself breaks,
// `kErrorJavaMissing` when it ends without a Java binary.
inline constexpr Key kLaunchJavaUnpack{"launch.java_unpack", "Распаковка Java..."};
// Has the same default wording as `kLaunchVerifyLibraries`, but a separate key, so one can be
// overridden without the other.
inline constexpr Key kLaunchLibraries{"launch.libraries", "Проверка ванильных библиотек..."};
// The versions are those of the client's layout, from 2 to 3, and are fixed in the text;
// `kErrorMigrate` repeats them and should stay in step.
inline constexpr Key kLaunchMigrate{"launch.migrate", "Миграция клиента v2 на v3..."};
// Announces a comparison with the server next, so it marks the end of the preparation and not of
// the whole update.
inline constexpr Key kLaunchMigrateDone{"launch.migrate_done",
                                        "Миграция подготовлена, сверка с сервером..."};
// Concerns hashes of files on the player's disk, unlike `kLaunchIndex`, which speaks of data from
// the server.
inline constexpr Key kLaunchMigrateHashes{"launch.migrate_hashes",
                                          "Построение локальной таблицы SHA-256..."};
// Speaks of removing the old client's Java alone, not the one the current client uses.
inline constexpr Key kLaunchMigrateJava{"launch.migrate_java", "Удаление устаревшей Java (v2)..."};
// Names no particular step, so it stays true whatever the preparation turns out to include.
inline constexpr Key kLaunchPrepare{"launch.prepare", "Подготовка запуска..."};
inline constexpr Key kLaunchStart{"launch.start", "Запуск Minecraft..."};
// The general synchronisation status; `kLaunchSyncCompare` is the narrower one for the comparison
// itself.
inline constexpr Key kLaunchSync{"launch.sync", "Синхронизация файлов..."};
inline constexpr Key kLaunchSyncCompare{"launch.sync_compare", "Сверка файлов с сервером..."};
// The update statuses follow the alphabetical order of their keys, like the rest of the family, so
// their order here says nothing about the order in which they are shown.
inline constexpr Key kLaunchUpdateApply{"launch.update_apply", "Применение обновления..."};
inline constexpr Key kLaunchUpdateDownload{"launch.update_download", "Скачивание обновления..."};
inline constexpr Key kLaunchUpdateFound{"launch.update_found", "Загрузка обновления лаунчера..."};
// Its failures have separate texts: `kUpdateUnsigned` for no signature and `kUpdateBadSignature`
// for one that doesn't pass.
inline constexpr Key kLaunchUpdateVerify{"launch.update_verify", "Проверка подписи обновления..."};
// Says that all files of the build are recomputed, a promise of a longer wait than the ordinary
// comparison.
inline constexpr Key kLaunchVerifyHashes{"launch.verify_hashes",
                                         "Пересчёт контрольных сумм всех файлов сборки..."};
inline constexpr Key kLaunchVerifyLibraries{"launch.verify_libraries",
                                            "Проверка ванильных библиотек..."};

// error: failures of a launch.
inline constexpr Key kErrorBanned{"error.banned", "Доступ заблокирован"};
// {reason}
inline constexpr Key kErrorGateRefused{"error.gate_refused",
                                       "Сервер не выдал разрешение на вход: {reason}"};
// Needs both conditions, damaged Java and no server to reinstall it from; with the server in reach
// a reinstall is the way out.
inline constexpr Key kErrorJavaBrokenOffline{
    "error.java_broken_offline", "Java повреждена, а сервер недоступен для переустановки"};
// Takes no placeholder, so the cause of the failed download isn't shown to the player.
inline constexpr Key kErrorJavaDownload{"error.java_download", "Не удалось загрузить Java"};
// Means that unpacking ended but no binary was found, which is why it carries no error detail.
inline constexpr Key kErrorJavaMissing{"error.java_missing",
                                       "Не удалось найти бинарник Java после распаковки"};
// {error}
inline constexpr Key kErrorJavaUnpack{"error.java_unpack", "Ошибка распаковки Java: {error}"};
// Quotes the expected build literally. It has to be edited by hand when the expected version
// output changes, or players will be told of the wrong build.
inline constexpr Key kErrorJavaVersion{
    "error.java_version",
    "Java установлена, но вывод `java -version` не совпал с ожидаемым (Temurin-21.0.11+10)"};
// {error}
inline constexpr Key kErrorLibraries{"error.libraries", "Ошибка докачки библиотек: {error}"};
// Promises a short wait, so it suits a temporary closure better than `kLaunchBlocked` does.
inline constexpr Key kErrorMaintenance{
    "error.maintenance",
    "Сервер сейчас закрыт на обслуживание. Подождите пару минут и попробуйте снова."};
// {error}
inline constexpr Key kErrorMigrate{"error.migrate", "Ошибка миграции v2 на v3: {error}"};
// The server is away and there is no installed game to fall back on, so unlike the cached and
// emergency launches this one has to stop.
inline constexpr Key kErrorNoIndex{
    "error.no_index",
    "Сервер сборки недоступен, а игра ещё не установлена. Проверьте подключение к интернету."};
// A launch during a move would meet a half-copied folder; `kMoveGameRunning` is the same exclusion
// seen from the other side.
inline constexpr Key kErrorRelocating{"error.relocating",
                                      "Дождитесь завершения переноса игровой папки"};
// {error}
inline constexpr Key kErrorSpawn{"error.spawn", "Не удалось запустить игру: {error}"};
// {error}
inline constexpr Key kErrorSync{"error.sync", "Ошибка синхронизации: {error}"};
// Adjacent literals are joined into one text, so the space that ends the first line is needed
// between the words.
inline constexpr Key kErrorUpdateRequired{
    "error.update_required",
    "Сервер больше не пускает эту версию лаунчера. Обновите лаунчер: кнопка обновления в "
    "настройках или новая версия с сайта."};

// update: the launcher's self-update.
inline constexpr Key kUpdateBadHost{
    "update.bad_host", "Адрес обновления не из списка разрешённых, установка отменена"};
// Concerns the address of the signature, where `kUpdateBadHost` concerns the address of the update
// itself.
inline constexpr Key kUpdateBadSigHost{"update.bad_sig_host",
                                       "Адрес подписи обновления не из списка разрешённых"};
// {error}
inline constexpr Key kUpdateBadSignature{
    "update.bad_signature", "Подпись обновления не прошла проверку ({error}), установка отменена"};
// {error}
inline constexpr Key kUpdateDownloadError{"update.download_error",
                                          "Ошибка загрузки обновления: {error}"};
// {error}
inline constexpr Key kUpdateInstallError{"update.install_error",
                                         "Не удалось установить обновление: {error}"};
// {version}
inline constexpr Key kUpdateLatest{"update.latest", "Новее {version} версии нет"};
// The release was found but has no file for this system; `kUpdateNoRelease` is for release
// information that couldn't be obtained.
inline constexpr Key kUpdateNoAsset{"update.no_asset",
                                    "В релизе на GitHub отсутствует файл для вашей ОС"};
inline constexpr Key kUpdateNoRelease{"update.no_release",
                                      "Не удалось получить информацию о релизе с GitHub"};
// No signature at all, hence no error detail to insert, unlike in `kUpdateBadSignature`.
inline constexpr Key kUpdateUnsigned{"update.unsigned",
                                     "Обновление не подписано, установка отменена"};
// A second update while one is being installed (not in `kAll`: the live
// document's tables predate it, but it is overridable like the others).
inline constexpr Key kUpdateInProgress{"update.in_progress",
                                       "Обновление уже устанавливается, дождитесь его окончания"};

// move: relocation of the game folder. {done} and {total}
inline constexpr Key kMoveBusy{
    "move.busy",
    "Перенос невозможен: с папкой игры сейчас работает другая операция (синхронизация, проверка "
    "или сброс). Дождитесь её окончания и повторите."};
// Placeholders are matched by name, so an override may reorder them. With done 3 and total 10 the
// default reads "Копирование: 3 / 10 файлов".
inline constexpr Key kMoveCopy{"move.copy", "Копирование: {done} / {total} файлов"};
// An outcome rather than a failure: there was nothing to move.
inline constexpr Key kMoveEmpty{"move.empty", "Старая папка пуста, переносить нечего"};
// Covers a launch in progress as well as a running game, since both use the folder being moved.
inline constexpr Key kMoveGameRunning{
    "move.game_running",
    "Закройте игру и дождитесь окончания запуска: пока игра работает, папку переносить нельзя."};
// Shows no numbers because the total is what this step is finding out.
inline constexpr Key kMoveScan{"move.scan", "Подсчёт файлов..."};
// {done} and {total}
inline constexpr Key kMoveVerify{"move.verify", "Проверка целостности: {done} / {total}"};

// reset: the reset of the game files.
inline constexpr Key kResetBusy{
    "reset.busy",
    "Сброс невозможен: с папкой игры сейчас работает другая операция (синхронизация, проверка "
    "или перенос). Дождитесь её окончания и повторите."};
// The clean outcome. `kResetDoneKept` adds the number of foreign files left alone, and
// `kResetDoneLeft` names what could not be deleted.
inline constexpr Key kResetDone{"reset.done", "Файлы игры удалены и скачаны заново."};
// {count}
inline constexpr Key kResetDoneKept{
    "reset.done_kept",
    "Файлы игры удалены и скачаны заново. Посторонних файлов в папке не тронуто: {count}."};
// {names}
inline constexpr Key kResetDoneLeft{
    "reset.done_left",
    "Файлы игры скачаны заново, но удалить удалось не всё: {names}. Закройте программы, которые "
    "могут держать эти файлы, и повторите сброс."};
// Shorter than the move's counterpart: it mentions the game alone, not a launch in progress.
inline constexpr Key kResetGameRunning{"reset.game_running", "Закройте игру перед сбросом."};
// {dir}
inline constexpr Key kResetHomeRefused{
    "reset.home_refused",
    "Папка игры указана как домашняя папка или папка выше неё ({dir}). Сброс отменён: там лежат "
    "и ваши собственные файлы. Выберите отдельную папку в настройках и повторите."};
// {dir}
inline constexpr Key kResetRootRefused{
    "reset.root_refused",
    "Папка игры указана как корень диска ({dir}). Сброс отменён: в корне лежат и чужие файлы. "
    "Выберите отдельную папку в настройках и повторите."};

// gate: answers of the session service.
inline constexpr Key kGateBadHwid{"gate.bad_hwid",
                                  "Не удалось определить идентификатор устройства"};
// The length limits and alphabet are literal here, while `kNickLength` and `kNickChars` take
// theirs as placeholders. Changed limits therefore show up in those two but not in this one.
inline constexpr Key kGateBadNick{
    "gate.bad_nick",
    "Ник не соответствует требованиям сервера (3-16 символов, латиница, цифры, _)"};
// A general failure of the service, as opposed to `kGateRefused`, where the service answered by
// declining the request.
inline constexpr Key kGateError{"gate.error", "Сервер авторизации вернул ошибку"};
// Counts new installations from one address in a day, so the advice is to wait until tomorrow;
// `kGateRateLimited` counts attempts and asks for a minute.
inline constexpr Key kGateInstallLimit{
    "gate.install_limit",
    "С этого адреса сегодня уже зарегистрировано много новых установок. Попробуйте завтра или "
    "напишите администрации"};
// A restart is offered first and the administration second, so an override should keep both steps.
inline constexpr Key kGateInstallRejected{
    "gate.install_rejected",
    "Сервер не принял подпись этой установки лаунчера. Перезапустите лаунчер; если не поможет, "
    "напишите администрации"};
inline constexpr Key kGateRateLimited{
    "gate.rate_limited", "Слишком много попыток входа. Подождите минуту и попробуйте снова"};
inline constexpr Key kGateRefused{"gate.refused", "Сервер отклонил запрос авторизации"};
// {attempts} and {error}
inline constexpr Key kGateUnreachable{
    "gate.unreachable", "Сервер авторизации недоступен ({attempts} попытки): {error}"};

// nick: the nickname rules. {chars}
inline constexpr Key kNickChars{"nick.chars", "В нике допустимы только символы {chars}"};
// {min} and {max}
inline constexpr Key kNickLength{"nick.length",
                                 "Ник должен быть длиной от {min} до {max} символов"};

// verify: the forced verification command.
inline constexpr Key kVerifyBusy{
    "verify.busy",
    "Проверка невозможна: с папкой игры сейчас работает другая операция (синхронизация, сброс "
    "или перенос). Дождитесь её окончания и повторите."};
// Verification compares files on disk, which is why the running game has to be closed first.
inline constexpr Key kVerifyGameRunning{"verify.game_running",
                                        "Закройте игру: файлы запущенной сборки проверять нельзя."};
// Without the server's list there is nothing to compare with, so this ends the command, whereas a
// launch can go on from a cached copy.
inline constexpr Key kVerifyNoIndex{
    "verify.no_index",
    "Сервер сборки сейчас недоступен, сверять не с чем. Проверьте интернет и повторите."};

// folder: opening the game's folders.
inline constexpr Key kFolderMissing{"folder.missing", "Папки ещё нет: игра не установлена"};

// Every key above, by family.
inline constexpr std::array<Key, 78> kAll = {
    kLaunchAlreadyRunning,
    kLaunchBlocked,
    kLaunchEmergencyNoIndex,
    kLaunchForceVerify,
    kLaunchGate,
    kLaunchGateFailed,
    kLaunchInProgress,
    kLaunchIndex,
    kLaunchIndexCached,
    kLaunchJavaCheck,
    kLaunchJavaDownload,
    kLaunchJavaUnpack,
    kLaunchLibraries,
    kLaunchMigrate,
    kLaunchMigrateDone,
    kLaunchMigrateHashes,
    kLaunchMigrateJava,
    kLaunchPrepare,
    kLaunchStart,
    kLaunchSync,
    kLaunchSyncCompare,
    kLaunchUpdateApply,
    kLaunchUpdateDownload,
    kLaunchUpdateFound,
    kLaunchUpdateVerify,
    kLaunchVerifyHashes,
    kLaunchVerifyLibraries,
    kErrorBanned,
    kErrorGateRefused,
    kErrorJavaBrokenOffline,
    kErrorJavaDownload,
    kErrorJavaMissing,
    kErrorJavaUnpack,
    kErrorJavaVersion,
    kErrorLibraries,
    kErrorMaintenance,
    kErrorMigrate,
    kErrorNoIndex,
    kErrorRelocating,
    kErrorSpawn,
    kErrorSync,
    kErrorUpdateRequired,
    kUpdateBadHost,
    kUpdateBadSigHost,
    kUpdateBadSignature,
    kUpdateDownloadError,
    kUpdateInstallError,
    kUpdateLatest,
    kUpdateNoAsset,
    kUpdateNoRelease,
    kUpdateUnsigned,
    kMoveBusy,
    kMoveCopy,
    kMoveEmpty,
    kMoveGameRunning,
    kMoveScan,
    kMoveVerify,
    kResetBusy,
    kResetDone,
    kResetDoneKept,
    kResetDoneLeft,
    kResetGameRunning,
    kResetHomeRefused,
    kResetRootRefused,
    kGateBadHwid,
    kGateBadNick,
    kGateError,
    kGateInstallLimit,
    kGateInstallRejected,
    kGateRateLimited,
    kGateRefused,
    kGateUnreachable,
    kNickChars,
    kNickLength,
    kVerifyBusy,
    kVerifyGameRunning,
    kVerifyNoIndex,
    kFolderMissing,
};

}  // namespace brevanto::launcher::texts
