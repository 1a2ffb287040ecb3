package net.minecraft.client;

import java.io.File;
import net.minecraft.client.multiplayer.ClientPacketListener;

public class Minecraft {
    public static final Minecraft INSTANCE = new Minecraft();
    public File gameDirectory;
    public ClientPacketListener connection;

    public static Minecraft getInstance() {
        return INSTANCE;
    }

    public void execute(Runnable task) {
        task.run();
    }

    public ClientPacketListener getConnection() {
        return connection;
    }
}
