package net.minecraft.client.gui.screens;

public class ConnectScreen extends Screen {
}
