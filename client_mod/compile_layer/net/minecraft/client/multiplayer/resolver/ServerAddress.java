package net.minecraft.client.multiplayer.resolver;

public final class ServerAddress {
    public static ServerAddress parseString(String address) {
        throw new UnsupportedOperationException();
    }
}
