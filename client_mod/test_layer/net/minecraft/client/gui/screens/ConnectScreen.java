package net.minecraft.client.gui.screens;

import java.util.ArrayList;
import java.util.List;
import net.minecraft.client.Minecraft;
import net.minecraft.client.multiplayer.ServerData;
import net.minecraft.client.multiplayer.TransferState;
import net.minecraft.client.multiplayer.resolver.ServerAddress;

public class ConnectScreen extends Screen {
    public record Call(Screen parent, Minecraft client, ServerAddress address, ServerData data,
                       boolean quickPlay, TransferState transfer) {
    }

    public static final List<Call> CALLS = new ArrayList<>();
    public static boolean failing;

    public static void startConnecting(Screen parent, Minecraft client, ServerAddress address,
                                       ServerData data, boolean quickPlay, TransferState transfer) {
        CALLS.add(new Call(parent, client, address, data, quickPlay, transfer));
        if (failing) throw new IllegalStateException("connection refused");
    }
}
