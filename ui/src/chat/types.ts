// Chat records as the chat operations answer them; keys stay snake_case.

export interface UserSummary {
  user_id: string;
  username?: string | null;
  display_name?: string | null;
  picture_url?: string | null;
  status_text?: string | null;
}

export interface ChatViewer {
  id: string;
  username?: string | null;
  display_name?: string | null;
  picture_url?: string | null;
}

export interface ConversationPrefs {
  notify?: 'ALL' | 'MENTIONS' | 'NONE';
  muted?: boolean;
  pinned?: boolean;
  hidden?: boolean;
}

export interface LastMessage {
  id: string;
  seq: string;
  author_user_id: string;
  body: string;
  deleted?: boolean;
  created_at?: string;
}

export interface Conversation {
  id: string;
  kind: 'DIRECT' | 'GROUP' | 'INSTANCE' | (string & {});
  group?: { id: string; name?: string | null; icon_url?: string | null; member_count?: number | null } | null;
  other_user?: UserSummary | null;
  last_seq?: string | null;
  last_read_seq?: string | null;
  unread_count?: number;
  last_message?: LastMessage | null;
  last_message_at?: string | null;
  prefs?: ConversationPrefs | null;
  viewer_can_send?: boolean;
  viewer_can_moderate?: boolean;
}

export interface Presence {
  state?: string | null;
  instance_id?: string | null;
  place_id?: string | null;
  place_name?: string | null;
  joinable?: boolean | null;
  since?: string | null;
}

export interface FriendEntry {
  user: UserSummary;
  since?: string | null;
  presence?: Presence | null;
}

export interface FriendRequest {
  id: string;
  from: UserSummary;
  to: UserSummary;
  message?: string | null;
  created_at?: string;
}

export interface Emote {
  id: string;
  name?: string;
  shortcode: string;
  download_url?: string | null;
  frames?: number | null;
  fps?: number | null;
  columns?: number | null;
  rows?: number | null;
}

export interface EmoteSet {
  personal?: Emote[];
  published?: Emote[];
  groups?: { group_id: string; group_name: string; group_icon_url?: string | null; emotes: { shortcode: string; emote: Emote }[] }[];
}

export interface ChatNotification {
  id: string;
  kind: string;
  title: string;
  body?: string | null;
  data?: Record<string, unknown> | null;
  read_at?: string | null;
  created_at?: string;
}

export interface ChatEvent {
  kind?: string;
  [key: string]: unknown;
}

export interface OpenTarget {
  conversationId?: string | null;
  userId?: string | null;
}
