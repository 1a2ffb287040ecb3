// Turns a failure of a back-end command into the message the user reads.
import { pageText } from "./text";

interface ErrorRule {
  words: string[];
  key: string;
  fallback: string;
}

export const ERROR_RULES: readonly ErrorRule[] = [
  {
    words: ["connection reset", "connection closed", "connection aborted", "broken pipe"],
    key: "error.connection_reset",
    fallback: "Связь с сервером прервалась. Проверьте интернет и попробуйте снова.",
  },
  {
    words: ["timed out", "timeout", "истек", "истёк", "тайм-аут", "operation timed out"],
    key: "error.timeout",
    fallback: "Сервер не отвечает (превышено время ожидания). Проверьте интернет и попробуйте позже.",
  },
  {
    words: ["dns", "failed to lookup", "name or service not known", "nodename nor servname", "resolve"],
    key: "error.dns",
    fallback: "Не удалось найти сервер. Проверьте интернет-соединение.",
  },
  {
    words: ["connection refused", "connect error", "connectionreset", "tcp connect"],
    key: "error.refused",
    fallback: "Не удалось подключиться к серверу. Возможно, он временно недоступен.",
  },
  {
    words: ["bindexception", "cannot assign requested address", "address already in use"],
    key: "error.bind",
    fallback:
      "Сеть не дала адрес для подключения. Чаще всего мешает VPN или виртуальный сетевой адаптер: отключите VPN либо смените в нём сервер и попробуйте снова.",
  },
  {
    words: ["getsockopt", "permission denied: connect", "socketexception: permission denied"],
    key: "error.socket_permission",
    fallback:
      "Антивирус или брандмауэр не пропустил игру в сеть. Разрешите java.exe из папки игры в антивирусе (ESET, Kaspersky и подобные) или временно отключите его сетевой экран и попробуйте снова.",
  },
  {
    words: ["certificate", "tls", "ssl", "invalid peer certificate"],
    key: "error.tls",
    fallback: "Проблема с защищённым соединением. Проверьте дату/время на компьютере и антивирус.",
  },
  {
    // "curl": the back end's HTTP client library names itself in its errors.
    words: ["ошибка соединения", "http client error", "curl", "error sending request"],
    key: "error.http",
    fallback: "Не удалось связаться с сервером. Проверьте интернет и попробуйте снова.",
  },
  {
    words: ["подпись манифеста", "signature", "недействительна"],
    key: "error.signature",
    fallback: "Проверка подлинности файлов не прошла. Обновите лаунчер до последней версии.",
  },
  {
    words: ["расшифровать", "decrypt", "ключ шифрования", "неверный ключ"],
    key: "error.decrypt",
    fallback: "Не удалось прочитать данные сервера. Обновите лаунчер до последней версии.",
  },
  {
    words: ["hash mismatch", "хэш", "hash", "integrity", "целостност"],
    key: "error.hash",
    fallback: "Файл скачался с ошибкой. Попробуйте запустить снова, лаунчер докачает его заново.",
  },
  {
    words: ["no space", "недостаточно места", "disk full", "not enough space"],
    key: "error.disk",
    fallback: "На диске недостаточно места. Освободите место и попробуйте снова.",
  },
  {
    words: ["permission denied", "access is denied", "отказано в доступе", "os error 5"],
    key: "error.rights",
    fallback: "Недостаточно прав. Запустите лаунчер от имени администратора или проверьте антивирус.",
  },
  {
    words: ["java"],
    key: "error.java",
    fallback: "Проблема с Java. Лаунчер попробует скачать её заново при следующем запуске.",
  },
  {
    words: ["никнейм", "username", "имя"],
    key: "error.nick",
    fallback: "Проверьте никнейм: 3-16 символов, латиница, цифры и «_».",
  },
];

function textOf(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

export function describeError(value: unknown): string {
  const raw = textOf(value).replaceAll("\\n", "\n").trim();
  if (raw === "") return pageText("error.unknown", "Произошла неизвестная ошибка. Попробуйте ещё раз.");
  const lower = raw.toLowerCase();
  for (const rule of ERROR_RULES) {
    if (rule.words.some((w) => lower.includes(w.toLowerCase()))) {
      return `${pageText(rule.key, rule.fallback)}\n\n(${raw})`;
    }
  }
  if (/[а-яё]/i.test(raw) && raw.length < 160) return raw;
  return `${pageText("error.generic", "Произошла ошибка. Попробуйте ещё раз.")}\n\n(${raw})`;
}
