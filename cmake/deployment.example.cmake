# Example deployment: PLACEHOLDER hosts and keys, not a real operator.
# A build made with it starts and shows the launcher's offline state:
# no host answers and no document verifies. Copy this file outside the
# repository, fill in the operator's values and pass it with
#   make run DEPLOYMENT=/path/to/deployment.cmake
# The access token is read from the environment variable
# BREVANTO_ACCESS_TOKEN at configure time when it is set, so it need not
# be written into any file.

# Operator hosts.
set(BREVANTO_API_HOST "api.example.invalid")           # operator API
set(BREVANTO_GATE_HOST "gate.example.invalid")         # session service (entry permits)
set(BREVANTO_DOWNLOAD_HOST "dl.example.invalid")       # documents, pack files, releases
# Code-hosting service used as a mirror and as the release source.
set(BREVANTO_CODEHOST_API_HOST "api.codehost.example.invalid")
set(BREVANTO_CODEHOST_RAW_HOST "raw.codehost.example.invalid")
set(BREVANTO_CODEHOST_WEB_HOST "codehost.example.invalid")
set(BREVANTO_CODEHOST_OBJECTS_HOST "objects.codehost.example.invalid")
set(BREVANTO_CODEHOST_ASSETS_HOST "assets.codehost.example.invalid")
set(BREVANTO_CODEHOST_REPO "fennowisp-dev/lirenta-launcher-minecraft")

# Community links shown by default.
set(BREVANTO_LINK_TELEGRAM "https://t.example.invalid/brevanto")
set(BREVANTO_LINK_DISCORD "https://chat.example.invalid/invite/brevanto")
set(BREVANTO_LINK_SHOP "https://shop.example.invalid/")

# Ed25519 public keys (standard base64 of 32 bytes). PLACEHOLDERS: these are
# the test keys, whose private halves are public in tests/support.
set(BREVANTO_CONTENT_KEY_PRIMARY "gUcdl23FFwqV/dw0d1sINdnfPl4HHQGeX40YQ0xzWT4=")
set(BREVANTO_CONTENT_KEY_RESERVE "TG9d8SDxoywZOfKcg3kSoTpnvUQ9PBVgFPUism182lI=")
set(BREVANTO_RELEASE_KEY_PRIMARY "YFMhOn72mFY+8RDuhlxnTLVwM28yEOh98eT2OQQZ+18=")
set(BREVANTO_RELEASE_KEY_RESERVE "3d2YfTbwmTrsw2XfxQhl8NGhsyiWEbaF7btPRnChMow=")

# The operator's RSA-2048 public key for usage records and crash reports:
# base64 of its DER SubjectPublicKeyInfo on one line (the program rebuilds
# the PEM text). PLACEHOLDER: the test key, whose private half is public in
# tests/support.
set(BREVANTO_TELEMETRY_KEY "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAxlO6H5iziFiaiXxbBoWHrdoYArJLW3p/a14oRMTw0SjZEaF+5ip/RB9wkRezBMYiVXLk7uTRhLdKXZ/hdMTN5qe88kPOXBW9j8BTCXlof3PS8mH4NAXvGUkZoPG/SvXstZCWgxK0k9O4WlP6tE0k3FjEXHo5/QKy34p9xMl0IBR7GxbwpDMgifnxyOkd80FbtZuxdsNIpw/7fQkzHaKm5oluOadowCcd/GpfO7+CqkCSma4L0MjuKrhKqP+4gh0gQLcfoEOR9ufZ0NzRgesEdWlq6sYmDRXwoSaIam+lTaXR6j8Ked4jFFN998HxHdPxthC8THF7+MW6+IMfebmnNwIDAQAB")

# The launcher's access token (32 printable ASCII characters). PLACEHOLDER.
set(BREVANTO_ACCESS_TOKEN "EXAMPLE-PLACEHOLDER-TOKEN-000000")

# Extra certificate authority file trusted by the HTTPS client; empty means
# the operating system's trust store alone.
set(BREVANTO_CA_FILE "")

# The https pages of the two featured streaming channels (the page may open them).
set(BREVANTO_STREAM_CHANNEL_1 "https://stream.example.invalid/brevanto_one")
set(BREVANTO_STREAM_CHANNEL_2 "https://stream.example.invalid/brevanto_two")

# What the page shows and opens by default: the product site (its host is the
# site button's label), the player-head picture service, the streaming site
# (a channel is its address followed by the login) and the two built-in
# streamers (login and name; their avatars are packed with the page).
set(BREVANTO_SITE "https://example.invalid/")
set(BREVANTO_PLAYER_HEAD_HOST "heads.example.invalid")
set(BREVANTO_STREAM_SITE "https://stream.example.invalid/")
set(BREVANTO_STREAMER_1_LOGIN "brevanto_one")
set(BREVANTO_STREAMER_1_NAME "Brevanto One")
set(BREVANTO_STREAMER_2_LOGIN "brevanto_two")
set(BREVANTO_STREAMER_2_NAME "Brevanto Two")

# The public stream-uptime text service asked whether the featured channels are live.
set(BREVANTO_UPTIME_HOST "uptime.example.invalid")

# The Java runtime: the provider's public download service (second source of
# the runtime archive) and the built-in archive with its published SHA-256.
set(BREVANTO_JAVA_PROVIDER_HOST "api.jre-provider.example.invalid")
set(BREVANTO_JAVA_PROVIDER_PATH "/v3/binary/latest/21/ga/linux/x64/jre/normal/eclipse")
set(BREVANTO_JAVA_ARCHIVE_NAME "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.gz")
set(BREVANTO_JAVA_ARCHIVE_SHA256 "0000000000000000000000000000000000000000000000000000000000000000")

# The game server the game connects to when the remote settings name none,
# and its former host name (per-server folders of map mods may carry it).
set(BREVANTO_GAME_SERVER_HOST "play.example.invalid")
set(BREVANTO_FORMER_SERVER_HOST "old-play.example.invalid")

