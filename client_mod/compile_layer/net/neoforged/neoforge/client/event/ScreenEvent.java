package net.neoforged.neoforge.client.event;

import net.minecraft.client.gui.screens.Screen;

public abstract class ScreenEvent {
    public static class Opening extends ScreenEvent {
        public Screen getNewScreen() {
            throw new UnsupportedOperationException();
        }

        public Screen getCurrentScreen() {
            throw new UnsupportedOperationException();
        }

        public void setCanceled(boolean canceled) {
            throw new UnsupportedOperationException();
        }
    }
}
