package com.brevanto.lock;

import java.io.File;
import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Map;
import java.util.function.LongSupplier;

import net.minecraft.client.Minecraft;
import net.minecraft.client.gui.screens.ConnectScreen;
import net.minecraft.client.gui.screens.DisconnectedScreen;
import net.minecraft.client.gui.screens.Screen;
import net.minecraft.client.gui.screens.TitleScreen;
import net.minecraft.client.multiplayer.ServerData;
import net.minecraft.client.multiplayer.resolver.ServerAddress;
import net.neoforged.api.distmarker.Dist;
import net.neoforged.bus.api.IEventBus;
import net.neoforged.bus.api.SubscribeEvent;
import net.neoforged.fml.common.EventBusSubscriber;
import net.neoforged.fml.common.Mod;
import net.neoforged.neoforge.client.event.ScreenEvent;

/** Sends the game straight to the Brevanto server instead of the main menu. */
@Mod(BrevantoLock.MOD_ID)
public final class BrevantoLock {
    public static final String MOD_ID = "brevanto_lock";

    public BrevantoLock(IEventBus modBus) {
    }

    @EventBusSubscriber(modid = MOD_ID, value = Dist.CLIENT)
    public static final class Screens {
        static final long RETRY_COOLDOWN_MS = 10000L;

        static boolean attempted;
        static boolean connected;
        static long lastAttemptAt;
        static Settings settings;
        // The driver of the mod's tests moves time on by hand.
        static LongSupplier clock = System::currentTimeMillis;

        record Settings(boolean enabled, String address, String name) {
        }

        private Screens() {
        }

        static Settings settings() {
            if (settings == null) settings = readSettings(Minecraft.getInstance().gameDirectory);
            return settings;
        }

        // The launcher writes the address; a file it did not write (or one
        // without the switch) turns the mod off rather than guessing.
        static Settings readSettings(File gameDirectory) {
            boolean enabled = true;
            String address = Defaults.ADDRESS;
            String name = "Brevanto";
            File file = new File(new File(gameDirectory, "config"), "brevanto_lock.json");
            if (file.exists()) {
                try {
                    String text = new String(Files.readAllBytes(file.toPath()), StandardCharsets.UTF_8);
                    Map<String, Object> json = Json.parseObject(text);
                    enabled = json.containsKey("enabled") && Json.asBoolean(json.get("enabled"));
                    address = json.containsKey("address") ? Json.asString(json.get("address")) : "";
                    if (json.containsKey("name")) name = Json.asString(json.get("name"));
                } catch (IOException | RuntimeException e) {
                    // What was read up to the failure stands.
                }
            }
            return new Settings(enabled && !address.isBlank(), address, name);
        }

        @SubscribeEvent
        public static void onScreenOpening(ScreenEvent.Opening event) {
            Settings s = settings();
            if (!s.enabled()) return;
            Screen next = event.getNewScreen();
            if (next instanceof DisconnectedScreen) {
                attempted = false;
                connected = false;
                return;
            }
            if (attempted || !(next instanceof TitleScreen)) return;
            long now = clock.getAsLong();
            if (now - lastAttemptAt < RETRY_COOLDOWN_MS) return;
            attempted = true;
            lastAttemptAt = now;
            event.setCanceled(true);
            Screen parent = event.getCurrentScreen();
            Minecraft mc = Minecraft.getInstance();
            mc.execute(() -> connect(mc, parent, s));
        }

        static void connect(Minecraft mc, Screen parent, Settings s) {
            if (connected && mc.getConnection() != null) return;
            connected = true;
            try {
                ServerAddress address = ServerAddress.parseString(s.address());
                ServerData data = new ServerData(s.name(), s.address(), ServerData.Type.OTHER);
                Method start = null;
                for (Method m : ConnectScreen.class.getMethods()) {
                    if (m.getName().equals("startConnecting") && Modifier.isStatic(m.getModifiers())
                            && m.getParameterCount() >= 4) {
                        start = m;
                        break;
                    }
                }
                if (start == null) throw new IllegalStateException("startConnecting not found");
                // The loader's versions differ in the trailing parameters
                // (quick play, transfer state): each gets its neutral value.
                Class<?>[] types = start.getParameterTypes();
                Object[] args = new Object[types.length];
                args[0] = parent != null ? parent : new TitleScreen();
                args[1] = mc;
                args[2] = address;
                args[3] = data;
                for (int i = 4; i < types.length; i++) {
                    args[i] = types[i] == boolean.class ? Boolean.FALSE : null;
                }
                start.invoke(null, args);
            } catch (Throwable t) {
                connected = false;
            }
        }
    }
}
