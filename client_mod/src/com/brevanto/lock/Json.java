package com.brevanto.lock;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** The small JSON reader the settings file needs (the mod brings no library). */
final class Json {
    private final String s;
    private int at;

    private Json(String s) {
        this.s = s;
    }

    static Map<String, Object> parseObject(String text) {
        Json p = new Json(text);
        p.space();
        Object v = p.value(0);
        p.space();
        if (p.at != p.s.length() || !(v instanceof Map)) throw new IllegalArgumentException("not an object");
        @SuppressWarnings("unchecked")
        Map<String, Object> m = (Map<String, Object>) v;
        return m;
    }

    static boolean asBoolean(Object v) {
        if (v instanceof Boolean b) return b;
        if (v instanceof String || v instanceof Double) return Boolean.parseBoolean(v.toString());
        throw new IllegalArgumentException("not a boolean");
    }

    static String asString(Object v) {
        if (v instanceof String str) return str;
        if (v instanceof Boolean || v instanceof Double) return v.toString();
        throw new IllegalArgumentException("not a string");
    }

    private void space() {
        while (at < s.length() && " \t\r\n".indexOf(s.charAt(at)) >= 0) at++;
    }

    private char peek() {
        if (at >= s.length()) throw new IllegalArgumentException("end of text");
        return s.charAt(at);
    }

    private Object value(int depth) {
        if (depth > 64) throw new IllegalArgumentException("too deep");
        char c = peek();
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return string();
        if (s.startsWith("true", at)) { at += 4; return Boolean.TRUE; }
        if (s.startsWith("false", at)) { at += 5; return Boolean.FALSE; }
        if (s.startsWith("null", at)) { at += 4; return null; }
        int start = at;
        while (at < s.length() && "+-0123456789.eE".indexOf(s.charAt(at)) >= 0) at++;
        if (start == at) throw new IllegalArgumentException("unexpected " + c);
        return Double.parseDouble(s.substring(start, at));
    }

    private Map<String, Object> object(int depth) {
        Map<String, Object> m = new LinkedHashMap<>();
        at++;
        space();
        if (peek() == '}') { at++; return m; }
        while (true) {
            space();
            if (peek() != '"') throw new IllegalArgumentException("key expected");
            String key = string();
            space();
            if (peek() != ':') throw new IllegalArgumentException(": expected");
            at++;
            space();
            m.put(key, value(depth + 1));
            space();
            char c = peek();
            at++;
            if (c == '}') return m;
            if (c != ',') throw new IllegalArgumentException(", expected");
        }
    }

    private List<Object> array(int depth) {
        List<Object> l = new ArrayList<>();
        at++;
        space();
        if (peek() == ']') { at++; return l; }
        while (true) {
            space();
            l.add(value(depth + 1));
            space();
            char c = peek();
            at++;
            if (c == ']') return l;
            if (c != ',') throw new IllegalArgumentException(", expected");
        }
    }

    private String string() {
        StringBuilder b = new StringBuilder();
        at++;
        while (true) {
            char c = peek();
            at++;
            if (c == '"') return b.toString();
            if (c != '\\') { b.append(c); continue; }
            char e = peek();
            at++;
            switch (e) {
                case '"', '\\', '/' -> b.append(e);
                case 'b' -> b.append('\b');
                case 'f' -> b.append('\f');
                case 'n' -> b.append('\n');
                case 'r' -> b.append('\r');
                case 't' -> b.append('\t');
                case 'u' -> {
                    if (at + 4 > s.length()) throw new IllegalArgumentException("bad escape");
                    b.append((char) Integer.parseInt(s.substring(at, at + 4), 16));
                    at += 4;
                }
                default -> throw new IllegalArgumentException("bad escape");
            }
        }
    }
}
