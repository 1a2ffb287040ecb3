package com.brevanto.lock;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

import net.minecraft.client.Minecraft;
import net.minecraft.client.gui.screens.ConnectScreen;
import net.minecraft.client.gui.screens.DisconnectedScreen;
import net.minecraft.client.gui.screens.Screen;
import net.minecraft.client.gui.screens.TitleScreen;
import net.minecraft.client.multiplayer.ServerData;
import net.neoforged.neoforge.client.event.ScreenEvent;

/** Drives the mod's screen handler through the behaving layer; exit 1 on a failed check. */
public final class ModDriver {
    private static final List<String> failures = new ArrayList<>();
    private static long now = 1_000_000L;
    private static File game;

    public static void main(String[] args) throws IOException {
        game = Files.createTempDirectory("brevanto-mod").toFile();
        Minecraft.getInstance().gameDirectory = game;
        BrevantoLock.Screens.clock = () -> now;

        missingSettingsConnectOnceWithTheBuiltInAddress();
        theLauncherSettingsNameTheServer();
        aDisconnectResetsButTheCooldownHolds();
        aFailedConnectLetsTheNextTitleScreenOpen();
        settingsThatDisableTheMod();
        aDamagedFileKeepsWhatWasRead();

        deleteTree(game);
        if (!failures.isEmpty()) {
            failures.forEach(f -> System.err.println("FAILED: " + f));
            System.exit(1);
        }
        System.out.println("mod harness: all checks passed");
    }

    private static void fresh(String settings) throws IOException {
        BrevantoLock.Screens.attempted = false;
        BrevantoLock.Screens.connected = false;
        BrevantoLock.Screens.lastAttemptAt = 0;
        BrevantoLock.Screens.settings = null;
        ConnectScreen.CALLS.clear();
        ConnectScreen.failing = false;
        Minecraft.getInstance().connection = null;
        File config = new File(game, "config");
        config.mkdirs();
        File file = new File(config, "brevanto_lock.json");
        file.delete();
        if (settings != null) Files.write(file.toPath(), settings.getBytes(StandardCharsets.UTF_8));
    }

    private static boolean open(Screen current, Screen next) {
        ScreenEvent.Opening e = new ScreenEvent.Opening(current, next);
        BrevantoLock.Screens.onScreenOpening(e);
        return e.isCanceled();
    }

    private static void check(boolean ok, String what) {
        if (!ok) failures.add(what);
    }

    private static void missingSettingsConnectOnceWithTheBuiltInAddress() throws IOException {
        fresh(null);
        Screen loading = new Screen() {
        };
        check(open(loading, new TitleScreen()), "the first title screen is replaced");
        check(ConnectScreen.CALLS.size() == 1, "one connect");
        if (ConnectScreen.CALLS.size() == 1) {
            ConnectScreen.Call c = ConnectScreen.CALLS.get(0);
            check(c.parent() == loading, "the replaced screen is handed over");
            check(c.client() == Minecraft.getInstance(), "the client is handed over");
            check(c.address().text.equals(Defaults.ADDRESS), "the built-in address: " + c.address().text);
            check(c.data().name.equals("Brevanto") && c.data().ip.equals(Defaults.ADDRESS)
                    && c.data().type == ServerData.Type.OTHER, "the server data");
            check(!c.quickPlay() && c.transfer() == null, "further parameters are false and null");
        }
        check(!open(new TitleScreen(), new TitleScreen()), "a second title screen opens normally");
        check(ConnectScreen.CALLS.size() == 1, "no second connect");
    }

    private static void theLauncherSettingsNameTheServer() throws IOException {
        fresh("{\n  \"address\": \"mc.example.test:25570\",\n  \"enabled\": true,\n  \"name\": \"Brevanto Minecraft Server\"\n}");
        now += 60_000;
        check(open(null, new TitleScreen()), "connects with the launcher's settings");
        if (ConnectScreen.CALLS.size() == 1) {
            ConnectScreen.Call c = ConnectScreen.CALLS.get(0);
            check(c.address().text.equals("mc.example.test:25570"), "the launcher's address");
            check(c.data().name.equals("Brevanto Minecraft Server"), "the launcher's name");
            check(c.parent() instanceof TitleScreen, "a new title screen stands in for no screen");
        }
    }

    private static void aDisconnectResetsButTheCooldownHolds() throws IOException {
        fresh("{\"address\":\"a.test:1\",\"enabled\":true}");
        now += 60_000;
        check(open(null, new TitleScreen()), "first connect");
        Minecraft.getInstance().connection = new net.minecraft.client.multiplayer.ClientPacketListener();
        check(!open(null, new DisconnectedScreen()), "the disconnected screen opens");
        check(!BrevantoLock.Screens.attempted && !BrevantoLock.Screens.connected, "the state is reset");
        now += 5_000;
        check(!open(null, new TitleScreen()), "a title screen within 10 s is shown");
        now += 5_001;
        check(open(null, new TitleScreen()), "after 10 s it connects again");
        check(ConnectScreen.CALLS.size() == 2, "two connects in all");
    }

    private static void aFailedConnectLetsTheNextTitleScreenOpen() throws IOException {
        fresh("{\"address\":\"a.test:1\",\"enabled\":true}");
        ConnectScreen.failing = true;
        now += 60_000;
        check(open(null, new TitleScreen()), "the attempt replaces the title screen");
        check(!BrevantoLock.Screens.connected, "a failed connect resets `connected`");
        check(BrevantoLock.Screens.attempted, "`attempted` stays set");
        check(!open(null, new TitleScreen()), "the next title screen opens normally");
        ConnectScreen.failing = false;
        open(null, new DisconnectedScreen());
        now += 20_000;
        check(open(null, new TitleScreen()), "after a disconnect and the cooldown it connects");
    }

    private static void settingsThatDisableTheMod() throws IOException {
        String[] disabling = {
            "{\"address\":\"a.test:1\",\"name\":\"x\"}",
            "{\"address\":\"   \",\"enabled\":true}",
            "{\"address\":\"a.test:1\",\"enabled\":false}",
            "{\"enabled\":true}",
        };
        for (String settings : disabling) {
            fresh(settings);
            now += 60_000;
            check(!open(null, new TitleScreen()), "disabled by " + settings);
            check(ConnectScreen.CALLS.isEmpty(), "no connect with " + settings);
        }
    }

    private static void aDamagedFileKeepsWhatWasRead() throws IOException {
        // Not JSON at all: the built-in values stand, so the mod stays on.
        fresh("{\"address\": ");
        now += 60_000;
        check(open(null, new TitleScreen()), "a damaged file leaves the built-in settings");
        check(BrevantoLock.Screens.settings.address().equals(Defaults.ADDRESS), "built-in address kept");
    }

    private static void deleteTree(File f) {
        File[] children = f.listFiles();
        if (children != null) for (File c : children) deleteTree(c);
        f.delete();
    }
}
