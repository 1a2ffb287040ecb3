package net.minecraft.client;

import java.io.File;
import net.minecraft.client.multiplayer.ClientPacketListener;

public class Minecraft {
    public File gameDirectory;

    public static Minecraft getInstance() {
        throw new UnsupportedOperationException();
    }

    public void execute(Runnable task) {
        throw new UnsupportedOperationException();
    }

    public ClientPacketListener getConnection() {
        throw new UnsupportedOperationException();
    }
}
