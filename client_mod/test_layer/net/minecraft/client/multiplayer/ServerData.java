package net.minecraft.client.multiplayer;

public class ServerData {
    public enum Type {
        LAN,
        REALM,
        OTHER
    }

    public final String name;
    public final String ip;
    public final Type type;

    public ServerData(String name, String ip, Type type) {
        this.name = name;
        this.ip = ip;
        this.type = type;
    }
}
