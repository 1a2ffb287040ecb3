package net.minecraft.client.gui.screens;

public class DisconnectedScreen extends Screen {
}
