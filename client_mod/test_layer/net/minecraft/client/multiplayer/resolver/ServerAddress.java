package net.minecraft.client.multiplayer.resolver;

public final class ServerAddress {
    public final String text;

    private ServerAddress(String text) {
        this.text = text;
    }

    public static ServerAddress parseString(String address) {
        return new ServerAddress(address);
    }
}
