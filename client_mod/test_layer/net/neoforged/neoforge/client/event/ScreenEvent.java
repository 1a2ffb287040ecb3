package net.neoforged.neoforge.client.event;

import net.minecraft.client.gui.screens.Screen;

public abstract class ScreenEvent {
    public static class Opening extends ScreenEvent {
        private final Screen current;
        private final Screen next;
        private boolean canceled;

        public Opening(Screen current, Screen next) {
            this.current = current;
            this.next = next;
        }

        public Screen getNewScreen() {
            return next;
        }

        public Screen getCurrentScreen() {
            return current;
        }

        public void setCanceled(boolean canceled) {
            this.canceled = canceled;
        }

        public boolean isCanceled() {
            return canceled;
        }
    }
}
