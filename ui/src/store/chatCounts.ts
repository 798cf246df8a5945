import { createContext, useContext } from 'react';

export interface ChatCounts {
  /** The server's total of unread messages. */
  unreadTotal: number;
  /** Friend requests received and not yet answered. */
  incomingRequests: number;
}

// The chat store provides the live counts; until it is mounted there is nothing unread.
export const ChatCountsContext = createContext<ChatCounts>({ unreadTotal: 0, incomingRequests: 0 });

export function useChatCounts(): ChatCounts {
  return useContext(ChatCountsContext);
}
