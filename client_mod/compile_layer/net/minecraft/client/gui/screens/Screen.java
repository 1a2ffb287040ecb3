package net.minecraft.client.gui.screens;

public abstract class Screen {
}
